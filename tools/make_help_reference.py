#!/usr/bin/env python3
"""Writes the help pages of the compiler's messages (resources/help/Html/writing/reference/errors and
warnings, one page per code name) from the table below, and lists them in the help project file.

Run it after changing the table or adding a code: python3 tools/make_help_reference.py
"""
import html
import os
import re

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
HELP = os.path.join(TOP, "resources", "help")

# (page name, message text, what it means and how to fix it)
ERRORS = [
    ("None", "No error", "This code marks a formula that compiled without errors. Nothing needs to be fixed."),
    ("NoStartLabel", "Initial label expected",
     "A formula, coloring or transformation entry must begin with a section label such as init: or loop:. "
     "Put the statements of the entry under a label."),
    ("ColonLabel", "Label only consisting of a colon is not allowed",
     "A colon stands alone where a section label was meant. Write the name of the section before the colon, "
     "for example loop:."),
    ("InvalidLiteral", "Syntax error in literal number",
     "A number is written wrongly, for example with two decimal points or an exponent without digits. "
     "Correct the number, for example 1.5e-3."),
    ("InvalidChar", "Invalid character encountered",
     "The text holds a character that has no meaning in a formula. Remove it, or put it inside a string "
     "between double quotes."),
    ("LiteralOutOfRange", "Literal out of range",
     "A number is too large (or too small) for its type. Use a smaller value, or a float instead of an int."),
    ("UnterminatedString", "Unterminated string (\" expected)",
     "A string starts with a double quote but the line ends before the closing double quote. Add the "
     "closing quote on the same line."),
    ("InvalidPredefined", "Invalid predefined symbol",
     "A name that begins with # is not one of the predefined symbols. Check its spelling against the list of "
     "predefined symbols, such as #pixel or #z."),
    ("ExprExpected", "Expression expected",
     "An operator, assignment or argument list is missing the value that should follow it. Complete the "
     "expression or remove the operator."),
    ("CloseParExpected", "')' expected",
     "An opening parenthesis has no matching closing one, or a function's arguments are not closed. Add the "
     "missing ')'."),
    ("FirstImagLiteral", "Invalid complex literal format",
     "A complex number in parentheses must be written as (real, imaginary) with two numbers. Correct its "
     "parts, for example (1, -0.5)."),
    ("LiteralExpected", "Literal expected",
     "Here only a literal value (a number, a string, true or false) is allowed, not an expression. Write the "
     "value itself."),
    ("OperatorExpected", "Operator expected",
     "Two values follow each other without an operator between them. Add the operator (for example * or +) "
     "or a line break between the two statements."),
    ("PipeExpected", "'|' expected",
     "The absolute value |x| was opened but not closed. Add the closing '|'."),
    ("KeywordMisplaced", "Keyword not allowed here",
     "A keyword appears where it has no meaning, for example a section keyword inside an expression. Move "
     "it to its proper place or remove it."),
    ("VariableExpected", "Variable expected",
     "The statement needs the name of a variable here, for example after a type keyword. Write a variable "
     "name."),
    ("CannotAssign", "Left side cannot be assigned to",
     "The left side of '=' is not a variable, for example a constant or the result of a calculation. Assign "
     "to a variable instead."),
    ("CommaExpected", "',' or end of line expected",
     "After a declaration or argument the next thing must be a comma or the end of the line. Separate the "
     "items with commas or put the rest on a new line."),
    ("InvalidLabel", "Invalid label encountered",
     "The label is not one that this kind of entry knows. Use one of the section labels of the entry's kind "
     "(for example global:, init:, loop:, bailout:, final:, default: or switch:)."),
    ("TypeError", "Incompatible types",
     "The two sides of an operation or assignment have types that cannot be combined, for example a "
     "complex value assigned to a bool. Convert the value, or declare the variable with the right type."),
    ("LabelExpected", "Label or '}' expected",
     "After the statements of a section the next thing must be another section label or the '}' that ends "
     "the entry. Check for a missing label or brace."),
    ("AlreadyDeclared", "Duplicate variable declaration",
     "A variable or parameter is declared twice with the same name. Remove the second declaration or give "
     "it another name."),
    ("ElseIfMisplaced", "ELSEIF before IF is not allowed",
     "An elseif appears without an if block open. Start the block with if, or remove the elseif."),
    ("ElseAfterElse", "ELSE or ELSEIF after ELSE is not allowed",
     "An if block can have only one else, and it must come last. Merge the branches or move the else to "
     "the end."),
    ("ElseMisplaced", "ELSE before IF is not allowed",
     "An else appears without an if block open. Start the block with if, or remove the else."),
    ("EndIfMisplaced", "ENDIF before IF is not allowed",
     "An endif appears without an if block open. Remove it, or add the if that it should close."),
    ("EndIfExpected", "ENDIF expected after IF",
     "An if block is not closed. Add endif at the end of the block."),
    ("InvalidParameter", "Invalid parameter",
     "The parameter block is not valid here, or its name clashes with another symbol. Check the "
     "declaration and move it to the default: section."),
    ("SettingExpected", "Setting identifier expected",
     "Inside a default: section or parameter block only settings such as caption, default, hint, min or "
     "max may appear. Write a setting name."),
    ("InvalidSetting", "Invalid setting",
     "The setting is not known here, or it does not fit this kind of parameter. Check its name and remove "
     "settings that the parameter type does not take."),
    ("AssignExpected", "'=' expected",
     "A setting must be followed by '=' and its value. Add the '='."),
    ("ParamNested", "Nesting of PARAM is not allowed",
     "A param block starts inside another one. Close the first with endparam before the next param."),
    ("IdentifierExpected", "Identifier expected",
     "A name is needed here, for example after param or func. Write a name made of letters, digits and "
     "underscores that begins with a letter."),
    ("EndParamMisplaced", "ENDPARAM before PARAM is not allowed",
     "An endparam appears with no param block open. Remove it, or add the param that it should close."),
    ("EndParamExpected", "ENDPARAM expected after PARAM",
     "A param block is not closed. Add endparam at the end of the block."),
    ("MinExceedsMax", "MIN value is larger than MAX value",
     "The parameter's min setting is larger than its max setting. Swap the two values or correct one of "
     "them."),
    ("InvalidFunction", "Invalid function",
     "The name after func, or the default of a function parameter, is not a known function. Use one of the "
     "built-in functions."),
    ("FuncNested", "Nesting of FUNC is not allowed",
     "A func block starts inside another block. Close the first block before starting the func."),
    ("EndFuncMisplaced", "ENDFUNC before FUNC is not allowed",
     "An endfunc appears with no func block open. Remove it, or add the func that it should close."),
    ("EndFuncExpected", "ENDFUNC expected after FUNC",
     "A func block is not closed. Add endfunc at the end of the block."),
    ("EndWhileMisplaced", "ENDWHILE before WHILE is not allowed",
     "An endwhile appears with no while loop open. Remove it, or add the while that it should close."),
    ("EndWhileExpected", "ENDWHILE expected after WHILE",
     "A while loop is not closed. Add endwhile after the statements of the loop."),
    ("UntilMisplaced", "UNTIL before REPEAT is not allowed",
     "An until appears with no repeat loop open. Remove it, or add the repeat that it should close."),
    ("UntilExpected", "UNTIL expected after REPEAT",
     "A repeat loop is not closed. End it with until and the condition that stops the loop."),
    ("StringExpected", "String value expected",
     "This setting takes a text, for example caption or hint. Put the value between double quotes."),
    ("ReadPredefined", "Predefined symbol is not readable",
     "This predefined symbol can only be written in this place, not read. Keep the value in a variable of "
     "your own and read that instead."),
    ("WritePredefined", "Predefined symbol is not writeable",
     "This predefined symbol can only be read here. Assign the value to a variable of your own instead."),
    ("FunctionExpected", "Function expected",
     "A function call is needed here but the name is not a function. Check the spelling or use a built-in "
     "function."),
    ("CloseBracketExpected", "']' expected",
     "An array index was opened with '[' but not closed. Add the missing ']'."),
    ("InvalidArrayReference", "Invalid array reference",
     "The variable is used with an index but is not an array, or the number of indices does not match its "
     "declaration. Declare it as an array or correct the indices."),
    ("ConstantExpected", "Constant expression expected",
     "Here the value must be known when the formula is compiled, for example an array size or a setting. "
     "Use literal numbers or constants only."),
    ("LocalWriteToGlobal", "Global variables are read-only here",
     "Outside the global: section, variables declared there can be read but not changed. Copy the value into "
     "a local variable and change that."),
    ("GlobalWriteToParameter", "Parameters are read-only in global sections",
     "The global: section cannot change a parameter. Copy the parameter into a variable and change that."),
    ("ParamKeywordExpected", "PARAM expected after type keyword",
     "Inside the default: section a type keyword must be followed by param to declare a parameter. Add param "
     "after the type."),
    ("EnumParamExpected", "Enumerated parameter expected",
     "Only parameters with a list of choices (enum) can be compared with text values. Compare with a "
     "parameter that has an enum setting."),
    ("InvalidEnumValue", "Invalid value for this enumerated parameter",
     "The text is not one of the choices listed in the parameter's enum setting. Use one of the listed "
     "choices, spelled exactly as there."),
    ("InvalidArguments", "Invalid number of function arguments",
     "The function is called with more or fewer arguments than it takes. Check how many it needs and correct "
     "the call."),
    ("HeadingNested", "Nesting of HEADING is not allowed",
     "A heading block starts inside another one. Close the first with endheading first."),
    ("EndHeadingMisplaced", "ENDHEADING before HEADING is not allowed",
     "An endheading appears with no heading block open. Remove it, or add the heading that it should close."),
    ("EndHeadingExpected", "ENDHEADING expected after HEADING",
     "A heading block is not closed. Add endheading at its end."),
    ("InvalidDirective", "Invalid compiler directive",
     "A word that begins with $ is not a directive the compiler knows. Use $define, $undef, $ifdef, $else or "
     "$endif."),
    ("DirectiveElseMisplaced", "$ELSE without $IFDEF is not allowed",
     "A $else appears with no $ifdef open. Remove it, or add the $ifdef that it belongs to."),
    ("DirectiveElseAfterElse", "$ELSE after $ELSE is not allowed",
     "An $ifdef block can have only one $else. Remove the second one."),
    ("DirectiveEndIfMisplaced", "$ENDIF without $IFDEF is not allowed",
     "A $endif appears with no $ifdef open. Remove it, or add the $ifdef that it should close."),
    ("DirectiveEndIfExpected", "$ENDIF expected after $IFDEF",
     "An $ifdef block is not closed. Add $endif at its end."),
    ("ParameterNotAllowed", "Parameters are not allowed here",
     "This kind of entry, or this place in it, cannot declare parameters. Move the declaration to an entry "
     "and section that takes parameters."),
    ("Unknown", "Unknown error",
     "The compiler met a problem that it has no message for. Look at the line it points to, simplify the "
     "statement and compile again."),
]

WARNINGS = [
    ("None", "No warning", "This code marks a formula that compiled without warnings. Nothing needs to be fixed."),
    ("ResultIgnored", "Result of expression is ignored.",
     "A statement calculates a value but does nothing with it, often a comparison written where an "
     "assignment was meant. Assign the value with '=' or remove the statement."),
    ("UndeclaredVariable", "Variable has not been declared.",
     "A variable is used without a declaration. Declare it with its type, for example float x = 0, so "
     "that its type is clear and a misspelled name stands out."),
    ("VariableNeverUsed", "Variable is declared but never used.",
     "The variable is declared but neither read nor written. Remove the declaration, or use the variable."),
    ("VariableNeverRead", "Variable is written to but never read back.",
     "Values are assigned to the variable but never used. Remove the variable, or use its value where it was "
     "meant to go."),
    ("BoolConversion", "Implicit conversion from boolean expression.",
     "A true or false value is used as a number. Write the number you mean explicitly, for example with an "
     "if statement."),
    ("ConvertToBool", "Implicit conversion to boolean expression.",
     "A number is used where a condition is needed. Compare it explicitly, for example x != 0."),
    ("WriteToParameter", "Parameters should not be written to.",
     "The formula changes one of its own parameters; the change is lost at the next pixel and may confuse. "
     "Copy the parameter into a variable and change that."),
    ("ComplexCompare", "Imaginary part of complex numbers is ignored.",
     "Comparing complex numbers with < or > looks only at their real parts. Compare real(), imag() or |z| "
     "explicitly."),
    ("UninitializedVariable", "Variable might not have been initialized.",
     "The variable may be read before it is given a value. Give it a value in its declaration or before its "
     "first use."),
    ("OldZDeprecated", "Function oldz is deprecated.",
     "The oldz function is kept for old formulas only. Keep the previous value of #z in a variable of your "
     "own."),
    ("Unknown", "Unknown warning",
     "The compiler warns about something it has no message for. Look at the line it points to and check "
     "that the statement does what you mean."),
]

# Errors while a formula runs; their pages sit with the compile errors.
RUN_TIME_ERRORS = [
    ("ArrayIndexOutOfBounds", "Array index out of bounds.",
     "While the formula ran, an array was read or written at an index outside its size. Check the index "
     "against the array's declared size (indices start at 0)."),
    ("IncompatibleArrays", "Arrays are not compatible.",
     "While the formula ran, one array was assigned to another of a different type or size. Make both "
     "arrays the same type and size, or copy the elements one by one."),
]

PAGE = """<html>
<head><title>{title}</title></head>
<body>
<h1>{title}</h1>
<p>{kind}</p>
<p>{text}</p>
</body>
</html>
"""


def write_pages(folder, kind, table):
    os.makedirs(os.path.join(HELP, folder), exist_ok=True)
    files = []
    for name, title, text in table:
        path = folder + "/" + name + ".html"
        with open(os.path.join(HELP, path), "w", newline="\n") as out:
            out.write(PAGE.format(title=html.escape(title), kind=kind, text=html.escape(text)))
        files.append(path)
    return files


def main():
    files = write_pages("Html/writing/reference/errors", "Compiler error", ERRORS)
    files += write_pages("Html/writing/reference/errors", "Run-time error", RUN_TIME_ERRORS)
    files += write_pages("Html/writing/reference/warnings", "Compiler warning", WARNINGS)
    project = os.path.join(HELP, "OrbiskVantel.hhp")
    with open(project) as f:
        lines = [line for line in f.read().splitlines() if not line.startswith("Html/writing/reference/")]
    at = lines.index("Popups.txt") if "Popups.txt" in lines else len(lines)
    lines[at:at] = files
    with open(project, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
