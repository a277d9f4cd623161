/*
 * Keeps a gradient as two node lists, colour and opacity, and renders them into a shared table
 * whose entries hold blue, green and red in the low three bytes and opacity in the top byte. Node
 * setters and list operations report to their TGradientItems, which forwards to
 * TGradient::PartChanged or LevelChanged. TGradient collects the changed parts, nodes and change
 * kind until the outermost BeginUpdate/EndUpdate pair closes; Commit then re-renders only the
 * affected segments, stores a serialised snapshot in the undo history and fires its events. When
 * the parts are linked, the positions and selection of one are copied onto the other through
 * SyncWith. BeginAdjust/EndAdjust bracket a live adjustment that renders without recording until
 * it is kept or undone.
 */
#include "FracGradient.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "CompEntries.h"
#include "GenColor.h"
#include "GenSetup.h"

namespace {

// One generator for the whole process, seeded once from std::random_device on first use and shared
// by every random operation here.
std::mt19937 &RandomSource() {
    static std::mt19937 source(std::random_device{}());
    return source;
}

// 0 .. Range - 1.
int RandomNumber(int Range) {
    // Range must be above zero, since the remainder is taken by it.
    return static_cast<int>(RandomSource()() % static_cast<unsigned>(Range));
}

// Every setter here clamps through this before its no-change test, so input that clamps to the
// stored value changes nothing and makes no undo step.
int ClampInt(int V, int Lo, int Hi) {
    return V < Lo ? Lo : V > Hi ? Hi : V;
}

// Bits of FPendingParts and FPendingRender: which part changed, and which part's table bytes must
// be rendered.
constexpr std::uint8_t ppColor = 1;
constexpr std::uint8_t ppOpacity = 2;

} // namespace

// Remainder with a non-negative result: -1 gives GradientPositions - 1, and GradientPositions
// gives 0.
int WrapGradientPosition(int P) {
    int r = P % GradientPositions;
    return r < 0 ? r + GradientPositions : r;
}

// Maps any rotation into -200 .. GradientPositions - 201; the offset of 200 moves the range start
// to 0 for the modulo and back. Example: -201 gives -1, then GradientPositions - 1, then
// GradientPositions - 201.
int WrapGradientRotation(int R) {
    // In 64 bits so that extreme values read from text cannot overflow.
    std::int64_t r = (static_cast<std::int64_t>(R) + 200) % GradientPositions;
    if (r < 0)
        r += GradientPositions;
    return static_cast<int>(r) - 200;
}

// ---------------------------------------------------------------------------------------------
// Nodes

void TGradientNode::SetPosition(int P) {
    // A drag past either end pins the node to the first or last position; an unchanged position
    // returns before any update bracket, so no undo step is made.
    P = ClampInt(P, 0, GradientPositions - 1);
    if (P == FPosition)
        return;
    TGradient &gradient = Items.Gradient;
    gradient.BeginUpdate();
    int oldIndex = FIndex;
    // MoveNode may stop short of P and re-sorts the list, so the node's index can change.
    int newIndex = Items.MoveNode(FIndex, P);
    TGradientItems *linked = Items.FLinked;
    // The linked part's node at the same index moves alongside before NodeChanged runs SyncWith,
    // so its value travels with this node instead of staying at the old index and only taking over
    // a position.
    if (linked && newIndex != oldIndex && oldIndex < linked->GetCount() && newIndex < linked->GetCount()) {
        linked->FNodes.Move(oldIndex, newIndex);
        linked->Reindex();
    }
    // A node that passed its neighbours changes segments on both sides: render the whole part.
    Items.NodeChanged(newIndex == oldIndex ? this : nullptr, gkNodeAdjust, "Adjust Node");
    gradient.EndUpdate();
}

// Selection touches no table entry, so only a level change is reported and nothing is rendered.
void TGradientNode::SetSelected(bool Flag) {
    if (Flag == FSelected)
        return;
    FSelected = Flag;
    Items.LevelChanged();
}

// Reports this node alone, so Commit re-renders only the segments that read it.
void TGradientNode::ValueChanged() {
    Items.NodeChanged(this, gkNodeAdjust, "Adjust Node");
}

// Color holds red in the low byte and blue in bits 16..23; the HSL fields are recomputed from it.
// Nothing is reported, so callers that need a render or an undo step must report themselves.
void TGradientColorNode::AssignColor(std::uint32_t Color) {
    FRed = Color & 0xFF;
    FGreen = (Color >> 8) & 0xFF;
    FBlue = (Color >> 16) & 0xFF;
    std::uint32_t hsl = RGBToHSL(GetColor());
    FHue = PackedHue(hsl);
    FSaturation = PackedSaturation(hsl);
    FLuminance = PackedLightness(hsl);
}

// Each channel is clamped before the no-change test; a real change recomputes the HSL fields
// through AssignColor and then reports.
void TGradientColorNode::SetRGB(int R, int G, int B) {
    R = ClampInt(R, 0, 255);
    G = ClampInt(G, 0, 255);
    B = ClampInt(B, 0, 255);
    if (R == FRed && G == FGreen && B == FBlue)
        return;
    AssignColor(static_cast<std::uint32_t>(R | (G << 8) | (B << 16)));
    ValueChanged();
}

// Clamps hue to 0..359 and saturation and luminance to 0..255, then derives red, green and blue.
// The HSL fields keep exactly the given values, so a later SetHue, SetSaturation or SetLuminance
// starts from them rather than from values recomputed from the rounded RGB.
void TGradientColorNode::SetHSL(int H, int S, int L) {
    H = ClampInt(H, 0, 359);
    S = ClampInt(S, 0, 255);
    L = ClampInt(L, 0, 255);
    if (H == FHue && S == FSaturation && L == FLuminance)
        return;
    // The hue, saturation and luminance stay as set; red, green and blue follow them.
    FHue = H;
    FSaturation = S;
    FLuminance = L;
    std::uint32_t color = HSLToRGB(MakePackedHSL(H, S, L));
    FRed = color & 0xFF;
    FGreen = (color >> 8) & 0xFF;
    FBlue = (color >> 16) & 0xFF;
    ValueChanged();
}

// Same packing as AssignColor; going through SetRGB applies clamping, the no-change test and the
// report.
void TGradientColorNode::SetColor(std::uint32_t Color) {
    SetRGB(Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF);
}
// The single-channel and single-component setters keep the other two stored values and funnel into
// SetRGB or SetHSL.
void TGradientColorNode::SetRed(int V) {
    SetRGB(V, FGreen, FBlue);
}
void TGradientColorNode::SetGreen(int V) {
    SetRGB(FRed, V, FBlue);
}
void TGradientColorNode::SetBlue(int V) {
    SetRGB(FRed, FGreen, V);
}
void TGradientColorNode::SetHue(int V) {
    SetHSL(V, FSaturation, FLuminance);
}
void TGradientColorNode::SetSaturation(int V) {
    SetHSL(FHue, V, FLuminance);
}
void TGradientColorNode::SetLuminance(int V) {
    SetHSL(FHue, FSaturation, V);
}

// Each channel becomes 255 minus itself without a report; TGradientItems::Invert reports once for
// the whole part.
void TGradientColorNode::Invert() {
    AssignColor(static_cast<std::uint32_t>((255 - FRed) | ((255 - FGreen) << 8) | ((255 - FBlue) << 16)));
}

// Three independent random bytes; as with Invert, the calling list operation reports.
void TGradientColorNode::Randomize() {
    AssignColor(
        static_cast<std::uint32_t>(RandomNumber(256) | (RandomNumber(256) << 8) | (RandomNumber(256) << 16)));
}

// Commit counts any opacity below 255 as transparency.
void TGradientOpacityNode::SetOpacity(int V) {
    V = ClampInt(V, 0, 255);
    if (V == FOpacity)
        return;
    FOpacity = V;
    ValueChanged();
}

// Not reported here; the list operation that calls this or Randomize reports once for all nodes.
void TGradientOpacityNode::Invert() {
    FOpacity = 255 - FOpacity;
}

void TGradientOpacityNode::Randomize() {
    FOpacity = RandomNumber(256);
}

// ---------------------------------------------------------------------------------------------
// Parts: node list

void TGradientItems::Reindex() {
    // FIndex must equal the list index for RenderAround and SetPosition, so every insert, removal
    // or reorder ends with this.
    for (int i = 0; i < FNodes.Count(); ++i)
        FNodes.Items(i)->FIndex = i;
}

// Takes ownership and inserts after every node whose position is lower or equal, keeping the list
// sorted. Example: positions 0, 100, 100, 200 and a new node at 100 give index 3.
int TGradientItems::AddNode(std::unique_ptr<TGradientNode> Node) {
    int index = 0;
    while (index < FNodes.Count() && FNodes.Items(index)->FPosition <= Node->FPosition)
        ++index;
    FNodes.Insert(index, std::move(Node));
    Reindex();
    return index;
}

void TGradientItems::ClearNodes() {
    FNodes.Clear();
}

// Returns the node's new index; P has already been clamped by the caller.
int TGradientItems::MoveNode(int Index, int P) {
    TGradientNode *node = FNodes.Items(Index);
    auto occupied = [&](int position) {
        for (int i = 0; i < FNodes.Count(); ++i)
            if (i != Index && FNodes.Items(i)->FPosition == position)
                return true;
        return false;
    };
    // Landing on a neighbour stops one step short of it; the old place of the node is always free,
    // so the search ends before it is passed.
    int step = P > node->FPosition ? -1 : 1;
    // Example: a node at 50 moved to 120 while other nodes sit at 120 and 119 stops at 118.
    while (occupied(P))
        P += step;
    node->FPosition = P;
    // Removing and re-adding through AddNode restores the sorted order and runs Reindex.
    std::unique_ptr<TGradientNode> moved = FNodes.ExtractAt(Index);
    return AddNode(std::move(moved));
}

// Rotates every node by D positions: nodes pushed below 0 move from the front to the back with
// GradientPositions added, nodes pushed past the end move from the back to the front, so the list
// stays sorted. A node is shifted by one GradientPositions at most, so D must be smaller in size
// than GradientPositions.
void TGradientItems::ShiftNodes(int D) {
    for (int i = 0; i < FNodes.Count(); ++i)
        FNodes.Items(i)->FPosition += D;
    while (FNodes.Count() > 0 && FNodes.First()->FPosition < 0) {
        std::unique_ptr<TGradientNode> node = FNodes.ExtractAt(0);
        node->FPosition += GradientPositions;
        FNodes.Add(std::move(node));
    }
    while (FNodes.Count() > 0 && FNodes.Last()->FPosition >= GradientPositions) {
        std::unique_ptr<TGradientNode> node = FNodes.ExtractAt(FNodes.Count() - 1);
        node->FPosition -= GradientPositions;
        FNodes.Insert(0, std::move(node));
    }
    Reindex();
}

// The owning gradient collects the change until the update bracket closes; a null Node means the
// whole part is re-rendered.
void TGradientItems::NodeChanged(TGradientNode *Node, std::uint8_t Kind, const std::string &Caption) {
    Gradient.PartChanged(*this, Node, Kind, Caption);
}

void TGradientItems::LevelChanged() {
    Gradient.LevelChanged(*this);
}

// Brings this list to Source's node count, positions, selection, rotation and curve mode, reusing
// nodes by index so their own values survive. FBusy stays raised meanwhile; PartChanged and
// LevelChanged skip syncing while either linked list has it raised.
void TGradientItems::SyncWith(TGradientItems &Source) {
    ++FBusy;
    int i = 0;
    while (i < Source.GetCount()) {
        int position = Source.GetNode(i)->FPosition;
        if (i >= FNodes.Count()) {
            // New nodes take their value from the current table at that position, so the look
            // stays the same until they are edited.
            FNodes.Add(CreateNode(position));
        } else {
            TGradientNode *node = FNodes.Items(i);
            if (node->FPosition != position) {
                // Example: this list at 0, 100, 200 and Source at 0, 200: at index 1 the node at
                // 100 lies before 200 and this list is longer, so it goes and index 1 is checked
                // again against the node at 200.
                if (FNodes.Count() > Source.GetCount() && node->FPosition < position) {
                    FNodes.Delete(i); // the source lost this node
                    continue;
                }
                // The reverse case: a shorter list whose node lies past the Source position gets a
                // new node in front of it.
                if (FNodes.Count() < Source.GetCount() && node->FPosition > position)
                    FNodes.Insert(i, CreateNode(position)); // the source gained a node here
                else
                    node->FPosition = position; // the source moved it
            }
        }
        FNodes.Items(i)->FPosition = position;
        FNodes.Items(i)->FSelected = Source.GetNode(i)->FSelected;
        ++i;
    }
    while (FNodes.Count() > Source.GetCount())
        FNodes.Delete(FNodes.Count() - 1);
    Reindex();
    FRotation = Source.FRotation;
    FSmooth = Source.FSmooth;
    --FBusy;
}

int TGradientItems::GetSelectedCount() const {
    int count = 0;
    for (int i = 0; i < FNodes.Count(); ++i)
        if (FNodes.Items(i)->FSelected)
            ++count;
    return count;
}

// -2 when nothing is selected, -1 when more than one node is, otherwise the single selected node's
// position.
int TGradientItems::GetSelectedPosition() const {
    int result = -2;
    for (int i = 0; i < FNodes.Count(); ++i)
        if (FNodes.Items(i)->FSelected) {
            if (result != -2)
                return -1;
            result = FNodes.Items(i)->FPosition;
        }
    return result;
}

// Acts only with exactly one node selected; SetPosition then clamps, moves and reports.
void TGradientItems::SetSelectedPosition(int Position) {
    if (GetSelectedCount() != 1)
        return;
    for (int i = 0; i < FNodes.Count(); ++i)
        if (FNodes.Items(i)->FSelected) {
            FNodes.Items(i)->SetPosition(Position);
            return;
        }
}

// ---------------------------------------------------------------------------------------------
// Parts: operations

int TGradientItems::InsertAt(int Position) {
    // An existing node at the position is returned as it is, without a report or undo step.
    Position = ClampInt(Position, 0, GradientPositions - 1);
    for (int i = 0; i < FNodes.Count(); ++i)
        if (FNodes.Items(i)->FPosition == Position)
            return i;
    Gradient.BeginUpdate();
    // The new node samples the table, so inserting changes nothing visible; its FIndex is read
    // after AddNode's Reindex.
    std::unique_ptr<TGradientNode> node = CreateNode(Position);
    TGradientNode *created = node.get();
    AddNode(std::move(node));
    NodeChanged(created, gkGeneral, "Insert");
    Gradient.EndUpdate();
    return created->FIndex;
}

// An index out of range is ignored; a lone Delete makes its own undo step.
void TGradientItems::Delete(int Index) {
    if (Index < 0 || Index >= FNodes.Count())
        return;
    Gradient.BeginUpdate();
    FNodes.Delete(Index);
    Reindex();
    NodeChanged(nullptr, gkGeneral, "Delete");
    Gradient.EndUpdate();
}

// Walks backwards so that removing node i does not shift the nodes still to visit; the outer
// bracket keeps FUpdateCount above zero, so the Delete calls commit together.
void TGradientItems::DeleteSelected() {
    Gradient.BeginUpdate();
    for (int i = FNodes.Count() - 1; i >= 0; --i)
        if (FNodes.Items(i)->FSelected)
            Delete(i);
    Gradient.EndUpdate();
}

// The report with a null node makes Commit call RenderAround(-1), which finds no nodes and clears
// this part's table bytes.
void TGradientItems::Clear() {
    Gradient.BeginUpdate();
    ClearNodes();
    NodeChanged(nullptr, gkGeneral, "Clear");
    Gradient.EndUpdate();
}

// Nodes are inverted without their own reports; the single report at the end renders the whole
// part.
void TGradientItems::Invert() {
    Gradient.BeginUpdate();
    for (int i = 0; i < FNodes.Count(); ++i)
        FNodes.Items(i)->Invert();
    if (FLinked && FBusy == 0) {
        ++FBusy;
        FLinked->Invert();
        --FBusy;
    }
    NodeChanged(nullptr, gkGeneral, "Invert");
    Gradient.EndUpdate();
}

// Reverses the order and mirrors each position P to GradientPositions - 1 - P, which keeps the
// list ascending: positions 0 and 100 become GradientPositions - 101 and GradientPositions - 1, in
// that order.
void TGradientItems::Reverse() {
    Gradient.BeginUpdate();
    for (int i = 0, j = FNodes.Count() - 1; i < j; ++i, --j)
        FNodes.Exchange(i, j);
    for (int i = 0; i < FNodes.Count(); ++i)
        FNodes.Items(i)->FPosition = GradientPositions - 1 - FNodes.Items(i)->FPosition;
    Reindex();
    if (FLinked && FBusy == 0) {
        ++FBusy;
        FLinked->Reverse();
        --FBusy;
    }
    NodeChanged(nullptr, gkGeneral, "Reverse");
    Gradient.EndUpdate();
}

// FRotation is absolute: nodes shift by the difference to the stored value, so setting 30 and then
// 50 moves them by 30 and then by 20. The linked part's call back into this list finds no
// difference and returns.
void TGradientItems::SetRotation(int R) {
    R = ClampInt(R, -200, 199);
    int d = R - FRotation;
    if (d == 0)
        return;
    Gradient.BeginUpdate();
    FRotation = R;
    ShiftNodes(d);
    if (FLinked && FBusy == 0) {
        ++FBusy;
        FLinked->SetRotation(R);
        --FBusy;
    }
    // With gkRotation, Commit folds consecutive rotations into the current undo step.
    NodeChanged(nullptr, gkRotation, "Rotate");
    Gradient.EndUpdate();
}

// Rebuilds the part: the first node lands at 0..39 and each next one 40..189 positions after the
// previous, until GradientPositions is reached; every node gets its own random value and the first
// is selected.
void TGradientItems::Randomize() {
    Gradient.BeginUpdate();
    ClearNodes();
    FRotation = 0;
    for (int position = RandomNumber(40); position < GradientPositions; position += 40 + RandomNumber(150)) {
        std::unique_ptr<TGradientNode> node = CreateNode(position);
        node->Randomize();
        AddNode(std::move(node));
    }
    if (FNodes.Count() > 0)
        FNodes.First()->FSelected = true;
    // The linked part gets nodes at the same positions and selection with its own random values,
    // so the SyncWith run by the report below finds every position already matching.
    if (FLinked && FBusy == 0) {
        TGradientItems &other = *FLinked;
        other.ClearNodes();
        other.FRotation = 0;
        for (int i = 0; i < FNodes.Count(); ++i) {
            std::unique_ptr<TGradientNode> node = other.CreateNode(FNodes.Items(i)->FPosition);
            node->Randomize();
            node->FSelected = FNodes.Items(i)->FSelected;
            other.AddNode(std::move(node));
        }
    }
    NodeChanged(nullptr, gkGeneral, "Randomize");
    Gradient.EndUpdate();
}

// The curve mode shapes every segment, so the report has no node and the whole part is rendered.
void TGradientItems::SetSmooth(bool Flag) {
    if (Flag == FSmooth)
        return;
    Gradient.BeginUpdate();
    FSmooth = Flag;
    NodeChanged(nullptr, gkGeneral, Flag ? "Smooth Curves" : "Linear Curves");
    Gradient.EndUpdate();
}

// Rendering does not read the active flag, so only a level change is reported.
void TGradientItems::SetActive(bool Flag) {
    if (Flag == FActive)
        return;
    FActive = Flag;
    LevelChanged();
}

// Links both ways after unlinking former partners. Example: A linked to B, then A.SetLinked(C)
// while C is linked to D leaves B and D unlinked and A and C linked to each other; nullptr unlinks
// both sides.
void TGradientItems::SetLinked(TGradientItems *Items) {
    if (Items == FLinked)
        return;
    if (FLinked)
        FLinked->FLinked = nullptr;
    FLinked = Items;
    if (Items) {
        if (Items->FLinked && Items->FLinked != this)
            Items->FLinked->FLinked = nullptr;
        Items->FLinked = this;
    }
}

// The selection commands set FSelected directly and report one level change for the whole list.
void TGradientItems::SelectAll() {
    for (int i = 0; i < FNodes.Count(); ++i)
        FNodes.Items(i)->FSelected = true;
    LevelChanged();
}

void TGradientItems::SelectNone() {
    for (int i = 0; i < FNodes.Count(); ++i)
        FNodes.Items(i)->FSelected = false;
    LevelChanged();
}

void TGradientItems::InvertSelection() {
    for (int i = 0; i < FNodes.Count(); ++i)
        FNodes.Items(i)->FSelected = !FNodes.Items(i)->FSelected;
    LevelChanged();
}

// Selects only the node after the last selected one, wrapping from the last node to the first;
// with nothing selected the first node is chosen.
void TGradientItems::SelectNext() {
    int count = FNodes.Count();
    if (count == 0)
        return;
    int last = -1;
    for (int i = 0; i < count; ++i)
        if (FNodes.Items(i)->FSelected)
            last = i;
    int target = last < 0 || last == count - 1 ? 0 : last + 1;
    for (int i = 0; i < count; ++i)
        FNodes.Items(i)->FSelected = i == target;
    LevelChanged();
}

// Selects only the node before the lowest selected one, wrapping to the last node when that is
// index 0 or nothing is selected.
void TGradientItems::SelectPrevious() {
    int count = FNodes.Count();
    if (count == 0)
        return;
    int first = -1;
    for (int i = count - 1; i >= 0; --i)
        if (FNodes.Items(i)->FSelected)
            first = i;
    int target = first <= 0 ? count - 1 : first - 1;
    for (int i = 0; i < count; ++i)
        FNodes.Items(i)->FSelected = i == target;
    LevelChanged();
}

// ---------------------------------------------------------------------------------------------
// Rendering

void TGradientItems::RenderAll() {
    // With no nodes there is no segment, so the part's table bytes are reset instead.
    if (FNodes.Count() == 0) {
        ClearTable();
        return;
    }
    for (int i = 0; i < FNodes.Count(); ++i)
        RenderSegment(i);
}

// Renders the segments whose shape depends on node Index. A linear segment i runs from node i to
// node i + 1, so a node touches segments Index - 1 and Index; a smooth segment also reads the node
// before and the one after, so a node touches Index - 2 .. Index + 1.
void TGradientItems::RenderAround(int Index) {
    int count = FNodes.Count();
    if (count == 0) {
        ClearTable();
        return;
    }
    // An unknown index (-1 from Commit) renders everything, as does a smooth part with fewer than
    // 4 nodes, where wrapped neighbour indices repeat.
    if (Index < 0 || Index >= count || (FSmooth && count < 4)) {
        RenderAll();
        return;
    }
    // Wraps negative indices too: with 5 nodes, -2 gives 3.
    auto wrap = [count](int i) { return ((i % count) + count) % count; };
    if (FSmooth) {
        for (int i = Index - 2; i <= Index + 1; ++i)
            RenderSegment(wrap(i));
    } else {
        // With one node, Index - 1 wraps to Index itself, so that segment is rendered only once.
        if (count > 1)
            RenderSegment(wrap(Index - 1));
        RenderSegment(Index);
    }
}

void TGradientItems::RenderSegment(int Index) {
    if (FSmooth)
        RenderSmoothSegment(Index);
    else
        RenderLinearSegment(Index);
}

// Interpolates each channel of this part from node Index to the next node, wrapping to the first
// after the last, across the table entries between their positions, in 16.16 fixed point.
void TGradientItems::RenderLinearSegment(int Index) {
    int count = FNodes.Count();
    TGradientNode *from = FNodes.Items(Index);
    TGradientNode *to = FNodes.Items((Index + 1) % count);
    int start = GradientStepsPerPosition * from->FPosition;
    int length = GradientStepsPerPosition * to->FPosition - start;
    // A next node at a lower position marks the segment that wraps past the table end; a single
    // node meets itself, so its segment fills the whole table with its own value.
    if (length <= 0)
        length += GradientCodeCount;
    // Each entry belongs to exactly one segment: the end entry is the next segment's first, so a
    // partial render leaves the same table as a full one.
    TGradientTable &table = Gradient.Table();
    for (int channel = 0; channel < ChannelCount(); ++channel) {
        int byte = ChannelByte(channel);
        std::int32_t v0 = from->GetChannel(channel), v1 = to->GetChannel(channel);
        // The step is truncated. Example: v0 = 0, v1 = 255, length 10: step 1671168 (25.5),
        // entries 0, 25, 51, 76 and so on.
        std::int32_t step = ((v1 - v0) * 65536) / length;
        std::int32_t value = v0 * 65536;
        int entry = start;
        for (int k = 0; k < length; ++k) {
            *table.Byte(entry, byte) = static_cast<std::uint8_t>(value >> 16);
            value += step;
            if (++entry == GradientCodeCount)
                entry = 0;
        }
    }
}

// Builds the cubic for segment Index in power form, value(t) = ((A t + B) t + C) t + D for t from
// 0 to 1, as a Bezier curve through y1 and y2 with control values c1 and c2; Width returns the
// segment's width in positions.
void TGradientItems::GetSmoothCurve(int Index, int Channel, int &A, int &B, int &C, int &D,
                                    int &Width) const {
    int count = FNodes.Count();
    const TGradientNode *p0 = FNodes.Items((Index - 1 + count) % count);
    const TGradientNode *p1 = FNodes.Items(Index);
    const TGradientNode *p2 = FNodes.Items((Index + 1) % count);
    const TGradientNode *p3 = FNodes.Items((Index + 2) % count);
    int x1 = p1->FPosition;
    int x0 = p0->FPosition;
    // The neighbour positions are unwrapped so that x0 < x1 < x2 < x3; x3 needs a loop because
    // with one node it starts at x1 and needs two additions. So w, l and r are all at least 1.
    if (x0 >= x1)
        x0 -= GradientPositions;
    int x2 = p2->FPosition;
    if (x2 <= x1)
        x2 += GradientPositions;
    int x3 = p3->FPosition;
    while (x3 <= x2)
        x3 += GradientPositions;
    int w = x2 - x1, l = x1 - x0, r = x3 - x2;
    int y0 = p0->GetChannel(Channel), y1 = p1->GetChannel(Channel);
    int y2 = p2->GetChannel(Channel), y3 = p3->GetChannel(Channel);
    // Control values: flat at a local extremum, otherwise along the slope of the neighbour side,
    // limited so that they stay between y1 and y2 (no overshoot).
    int c1, c2;
    if ((y0 <= y1 && y1 >= y2) || (y0 >= y1 && y1 <= y2)) {
        c1 = y1;
    } else {
        // s is the left side's rise scaled to this segment's width. Example: y0 = 0, y1 = 100, y2
        // = 200, w = l = 100: s = 100 and c1 = 100 + 100 * 100 / 200 = 150. This branch runs only
        // with y0, y1, y2 strictly rising or falling, so the divisor is never zero.
        int s = (y1 - y0) * w / l;
        c1 = y1 + s * (y2 - y1) / (s + y2 - y1);
    }
    if ((y2 >= y1 && y2 >= y3) || (y2 <= y1 && y2 <= y3)) {
        c2 = y2;
    } else {
        // Same rule on the right side, with the rise towards y3 scaled by w / r.
        int u = (y3 - y2) * w / r;
        c2 = y2 - u * (y2 - y1) / (u + y2 - y1);
    }
    // Bezier coefficients, so that value(0) = y1 and value(1) = A + B + C + D = y2.
    A = 3 * c1 - y1 - 3 * c2 + y2;
    B = 3 * (y1 - 2 * c1 + c2);
    C = 3 * (c1 - y1);
    D = y1;
    Width = w;
}

// Writes 2 * 64 * w + 1 entries from the node's first entry, wrapping at GradientCodeCount: the
// curve is sampled 64 * w times, and each pair of neighbouring samples gets their average written
// between them.
void TGradientItems::RenderSmoothSegment(int Index) {
    TGradientTable &table = Gradient.Table();
    int start = GradientStepsPerPosition * FNodes.Items(Index)->FPosition;
    // Rounds half up and clamps, so float error in the cubic cannot leave a byte's range.
    auto round = [](float v) { return ClampInt(static_cast<int>(std::floor(v + 0.5f)), 0, 255); };
    for (int channel = 0; channel < ChannelCount(); ++channel) {
        int ia, ib, ic, id, w;
        GetSmoothCurve(Index, channel, ia, ib, ic, id, w);
        float a = static_cast<float>(ia), b = static_cast<float>(ib), c = static_cast<float>(ic),
              d = static_cast<float>(id);
        int byte = ChannelByte(channel);
        int m = 64 * w;
        int entry = start;
        int previous = round(d);
        *table.Byte(entry, byte) = static_cast<std::uint8_t>(previous);
        for (int k = 1; k <= m; ++k) {
            // t runs from 0 at k = 1 to exactly 1 at k = m; m is at least 64, so m - 1 is never
            // zero. The first sample repeats the start value, so the first average equals it too.
            float t = static_cast<float>(k - 1) / static_cast<float>(m - 1);
            int value = round(((a * t + b) * t + c) * t + d);
            if (++entry == GradientCodeCount)
                entry = 0;
            *table.Byte(entry, byte) = static_cast<std::uint8_t>((previous + value) / 2);
            if (++entry == GradientCodeCount)
                entry = 0;
            *table.Byte(entry, byte) = static_cast<std::uint8_t>(value);
            previous = value;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Colour part

std::unique_ptr<TGradientNode> TGradientColorItems::CreateNode(int Position) {
    // New colour nodes take the colour the table already shows at their clamped position, so
    // adding one changes nothing visible.
    auto node = std::make_unique<TGradientColorNode>(*this);
    node->FPosition = ClampInt(Position, 0, GradientPositions - 1);
    std::uint32_t entry = Gradient.Table()[GradientStepsPerPosition * node->FPosition];
    // Table bytes blue, green, red into red + green * 256 + blue * 65536.
    node->AssignColor(((entry >> 16) & 0xFF) | (entry & 0xFF00) | ((entry & 0xFF) << 16));
    return node;
}

// Sets blue, green and red to 0 in every entry and keeps the opacity byte.
void TGradientColorItems::ClearTable() {
    TGradientTable &table = Gradient.Table();
    for (int i = 0; i < GradientCodeCount; ++i)
        table[i] &= 0xFF000000u;
}

// The built-in start: four colour nodes, the first selected and smooth curves on; the defaults
// array is never empty, so First() exists.
void TGradientColorItems::Reset() {
    static const struct {
        int Position;
        std::uint32_t Color;
    } defaults[] = {{0, 0x850000}, {100, 0xF5FFFF}, {200, 0x00B5FF}, {300, 0x00009C}};
    Gradient.BeginUpdate();
    ClearNodes();
    FRotation = 0;
    for (const auto &item : defaults) {
        auto node = std::make_unique<TGradientColorNode>(*this);
        node->FPosition = item.Position;
        node->AssignColor(item.Color);
        AddNode(std::move(node));
    }
    FNodes.First()->FSelected = true;
    FSmooth = true;
    NodeChanged(nullptr, gkGeneral, std::string());
    Gradient.EndUpdate();
}

// The value shared by every selected node, -1 when they differ and -2 when none is selected;
// channel and HSL values are never negative, so these results cannot clash with one.
template <class Get> int TGradientColorItems::SelectedValue(Get get) const {
    int result = -2;
    for (int i = 0; i < GetCount(); ++i) {
        const TGradientColorNode *node = GetColorNode(i);
        if (!node->Selected())
            continue;
        int value = get(*node);
        if (result == -2)
            result = value;
        else if (result != value)
            return -1;
    }
    return result;
}

// One bracket around all selected nodes, so their separate reports render and record as one
// change.
template <class Set> void TGradientColorItems::SetSelectedValue(Set set) {
    Gradient.BeginUpdate();
    for (int i = 0; i < GetCount(); ++i)
        if (GetNode(i)->Selected())
            set(*GetColorNode(i));
    Gradient.EndUpdate();
}

int TGradientColorItems::GetSelectedColor() const {
    return SelectedValue([](const TGradientColorNode &n) { return static_cast<int>(n.GetColor()); });
}
int TGradientColorItems::GetSelectedRed() const {
    return SelectedValue([](const TGradientColorNode &n) { return n.Red(); });
}
int TGradientColorItems::GetSelectedGreen() const {
    return SelectedValue([](const TGradientColorNode &n) { return n.Green(); });
}
int TGradientColorItems::GetSelectedBlue() const {
    return SelectedValue([](const TGradientColorNode &n) { return n.Blue(); });
}
int TGradientColorItems::GetSelectedHue() const {
    return SelectedValue([](const TGradientColorNode &n) { return n.Hue(); });
}
int TGradientColorItems::GetSelectedSaturation() const {
    return SelectedValue([](const TGradientColorNode &n) { return n.Saturation(); });
}
int TGradientColorItems::GetSelectedLuminance() const {
    return SelectedValue([](const TGradientColorNode &n) { return n.Luminance(); });
}
// These setters, like the getters above, apply one member to each selected node through
// SetSelectedValue.
void TGradientColorItems::SetSelectedColor(int V) {
    SetSelectedValue([V](TGradientColorNode &n) { n.SetColor(static_cast<std::uint32_t>(V)); });
}
void TGradientColorItems::SetSelectedRed(int V) {
    SetSelectedValue([V](TGradientColorNode &n) { n.SetRed(V); });
}
void TGradientColorItems::SetSelectedGreen(int V) {
    SetSelectedValue([V](TGradientColorNode &n) { n.SetGreen(V); });
}
void TGradientColorItems::SetSelectedBlue(int V) {
    SetSelectedValue([V](TGradientColorNode &n) { n.SetBlue(V); });
}
void TGradientColorItems::SetSelectedHue(int V) {
    SetSelectedValue([V](TGradientColorNode &n) { n.SetHue(V); });
}
void TGradientColorItems::SetSelectedSaturation(int V) {
    SetSelectedValue([V](TGradientColorNode &n) { n.SetSaturation(V); });
}
void TGradientColorItems::SetSelectedLuminance(int V) {
    SetSelectedValue([V](TGradientColorNode &n) { n.SetLuminance(V); });
}

// Randomize sets the positions and the linked part; then the colours are replaced, odd-indexed
// nodes with every channel in 192..255 and even ones in 0..127, so light and dark nodes alternate.
void TGradientColorItems::RandomizeMisty() {
    Gradient.BeginUpdate();
    Randomize();
    for (int i = 0; i < GetCount(); ++i) {
        int channel[3];
        for (int &c : channel)
            c = i % 2 == 1 ? 192 + RandomNumber(64) : RandomNumber(128);
        GetColorNode(i)->AssignColor(
            static_cast<std::uint32_t>(channel[0] | (channel[1] << 8) | (channel[2] << 16)));
    }
    NodeChanged(nullptr, gkGeneral, "Randomize");
    Gradient.EndUpdate();
}

// As RandomizeMisty, then one random channel drops to 0..63 and, on a coin flip, another random
// one (possibly the same) does too, which strengthens the colour.
void TGradientColorItems::RandomizeBright() {
    Gradient.BeginUpdate();
    Randomize();
    for (int i = 0; i < GetCount(); ++i) {
        int channel[3];
        for (int &c : channel)
            c = i % 2 == 1 ? 192 + RandomNumber(64) : RandomNumber(128);
        channel[RandomNumber(3)] = RandomNumber(64);
        if (RandomNumber(2) == 0)
            channel[RandomNumber(3)] = RandomNumber(64);
        GetColorNode(i)->AssignColor(
            static_cast<std::uint32_t>(channel[0] | (channel[1] << 8) | (channel[2] << 16)));
    }
    NodeChanged(nullptr, gkGeneral, "Randomize");
    Gradient.EndUpdate();
}

// Palette must hold 256 colours of three bytes. Colour k becomes a node at k * 399 / 255, so
// positions rise strictly and colour 255 lands at 399; the part is switched to linear curves,
// matching the straight lines the nodes are chosen for.
void TGradientColorItems::LoadFromPalette(const std::uint8_t *Palette, bool Exact) {
    // Channel value of colour k: the palette holds blue, green, red.
    auto value = [Palette](int k, int channel) { return static_cast<double>(Palette[3 * k + channel]); };
    Gradient.BeginUpdate();
    ClearNodes();
    FRotation = 0;
    auto addNode = [this, Palette](int position, int k) {
        auto node = std::make_unique<TGradientColorNode>(*this);
        node->FPosition = position;
        node->AssignColor(static_cast<std::uint32_t>(Palette[3 * k + 2] | (Palette[3 * k + 1] << 8) |
                                                     (Palette[3 * k] << 16)));
        AddNode(std::move(node));
    };
    // A cone of slopes from the anchor that keeps every colour so far within 4 of the line.
    // Exact lets no colour into the cone: each one ends a node at (k - 1) * 399 div 255, colour 0
    // included.
    if (!Exact)
        addNode(0, 0);
    int anchor = 0;
    double lo[3], hi[3];
    auto restart = [&](int next) {
        for (int c = 0; c < 3; ++c) {
            lo[c] = (value(next, c) - 4 - value(anchor, c)) / (next - anchor);
            hi[c] = (value(next, c) + 4 - value(anchor, c)) / (next - anchor);
        }
    };
    // Colour 1 always lies in the cone built from it, so its check passes in non-exact mode.
    restart(1);
    for (int i = 1; i < 256; ++i) {
        bool inside = !Exact;
        for (int c = 0; c < 3 && inside; ++c) {
            double slope = (value(i, c) - value(anchor, c)) / (i - anchor);
            inside = slope >= lo[c] && slope <= hi[c];
        }
        // Example: a palette rising by the same amount per entry in every channel always stays
        // inside, giving nodes only at 0 and 399.
        if (inside) {
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::max(lo[c], (value(i, c) - 4 - value(anchor, c)) / (i - anchor));
                hi[c] = std::min(hi[c], (value(i, c) + 4 - value(anchor, c)) / (i - anchor));
            }
        } else {
            // Colour i breaks out, so the segment ends at the last colour that fitted, which
            // becomes the new anchor; the new cone is built from colour i, which therefore needs
            // no check.
            addNode((i - 1) * 399 / 255, i - 1);
            anchor = i - 1;
            restart(i);
        }
    }
    // The last colour always closes the gradient at 399.
    addNode(399, 255);
    for (int i = 0; i < GetCount(); ++i)
        GetNode(i)->FSelected = i == 0;
    FSmooth = false;
    NodeChanged(nullptr, gkGeneral, std::string());
    Gradient.EndUpdate();
}

// ---------------------------------------------------------------------------------------------
// Opacity part

std::unique_ptr<TGradientNode> TGradientOpacityItems::CreateNode(int Position) {
    // Opacity nodes read the table's top byte at their clamped position, like colour nodes read
    // the colour bytes.
    auto node = std::make_unique<TGradientOpacityNode>(*this);
    node->FPosition = ClampInt(Position, 0, GradientPositions - 1);
    node->AssignOpacity(Gradient.Table().GetByte(GradientStepsPerPosition * node->FPosition, 3));
    return node;
}

// Sets the opacity byte of every entry to 255, which Commit treats as opaque, and keeps the colour
// bytes.
void TGradientOpacityItems::ClearTable() {
    TGradientTable &table = Gradient.Table();
    for (int i = 0; i < GradientCodeCount; ++i)
        table[i] |= 0xFF000000u;
}

// One selected node with the node's default position and opacity; a single node gives the whole
// table one opacity in either curve mode.
void TGradientOpacityItems::Reset() {
    Gradient.BeginUpdate();
    ClearNodes();
    FRotation = 0;
    auto node = std::make_unique<TGradientOpacityNode>(*this);
    node->FSelected = true;
    AddNode(std::move(node));
    NodeChanged(nullptr, gkGeneral, std::string());
    Gradient.EndUpdate();
}

// -2 when none is selected, -1 when the selected opacities differ.
int TGradientOpacityItems::GetSelectedOpacity() const {
    int result = -2;
    for (int i = 0; i < GetCount(); ++i) {
        if (!GetNode(i)->Selected())
            continue;
        int value = GetOpacityNode(i)->Opacity();
        if (result == -2)
            result = value;
        else if (result != value)
            return -1;
    }
    return result;
}

// One bracket, so the per-node reports commit as one change.
void TGradientOpacityItems::SetSelectedOpacity(int V) {
    Gradient.BeginUpdate();
    for (int i = 0; i < GetCount(); ++i)
        if (GetNode(i)->Selected())
            GetOpacityNode(i)->SetOpacity(V);
    Gradient.EndUpdate();
}

// ---------------------------------------------------------------------------------------------
// Gradient

TGradient::TGradient(TGradientTable &ATable) : FTable(ATable) {
    // Both parts must exist before LoadDefault, which resets and renders them.
    FColorItems = std::make_unique<TGradientColorItems>(*this);
    FOpacityItems = std::make_unique<TGradientOpacityItems>(*this);
    FHistory = std::make_unique<THistoryList>(64, false);
    // Whenever the history's OnChange fires, HistoryChanged reloads the state stored in its
    // current item.
    FHistory->OnChange = MakeNotifyEvent<&TGradient::HistoryChanged>(this);
    LoadDefault();
    // Set after loading, because commits during LoadDefault run BringActiveInStep, which changes
    // these flags.
    FColorItems->FActive = true;
    FOpacityItems->FActive = false;
    FModified = false;
    // The first undo step holds the gradient as it starts, active flags included.
    if (FHistory->GetCount() > 0) {
        TParWriter writer;
        SaveToWriter(writer);
        writer.Finish();
        FHistory->GetCurrent()->State = writer.GetText();
    }
}

// OnDestroy runs while both parts still exist; FBusy then keeps any notification during teardown
// from committing or touching the active flags.
TGradient::~TGradient() {
    OnDestroy(this);
    FBusy = true;
    FHistory.reset();
    FOpacityItems.reset();
    FColorItems.reset();
}

void TGradient::BeginUpdate() {
    ++FUpdateCount;
}

// Closes one BeginUpdate without going below zero; a non-empty Caption replaces the pending undo
// caption, and the outermost close commits everything collected.
void TGradient::EndUpdateCaption(const std::string &Caption) {
    if (FUpdateCount > 0)
        --FUpdateCount;
    if (!Caption.empty())
        FPendingCaption = Caption;
    CommitWhenIdle();
}

// No commit happens while an update bracket is open or FBusy is set.
void TGradient::CommitWhenIdle() {
    if (FUpdateCount == 0 && !FBusy)
        Commit();
}

// The other part is made active exactly when the parts are linked, so an unlinked edit of one part
// leaves the other inactive.
void TGradient::BringActiveInStep(TGradientItems &Changed) {
    if (FBusy)
        return;
    TGradientItems &other = &Changed == FColorItems.get() ? static_cast<TGradientItems &>(*FOpacityItems)
                                                          : static_cast<TGradientItems &>(*FColorItems);
    FBusy = true;
    other.FActive = FLinked;
    FBusy = false;
}

void TGradient::MarkPart(TGradientItems &Items) {
    FPendingParts |= &Items == FColorItems.get() ? ppColor : ppOpacity;
}

// Collects one content change: the level goes to 2, a kind that differs from the batch's turns it
// into gkGeneral, and the last caption wins. Per part, one changed node is kept so Commit can
// render around it; a second different node or a null node switches that part to a full render.
void TGradient::PartChanged(TGradientItems &Items, TGradientNode *Node, std::uint8_t Kind,
                            const std::string &Caption) {
    bool isColor = &Items == FColorItems.get();
    TGradientItems *linked = Items.FLinked;
    bool syncLinked = linked && Items.FBusy == 0 && linked->FBusy == 0;
    // The linked part takes over this one's positions and selection, so it needs a full render and
    // counts as changed.
    if (syncLinked)
        linked->SyncWith(Items);
    auto pend = [this](bool color, TGradientNode *node, bool first) {
        TGradientNode *&pending = color ? FPendingColorNode : FPendingOpacityNode;
        bool &all = color ? FPendingAllColor : FPendingAllOpacity;
        bool marked = (FPendingRender & (color ? ppColor : ppOpacity)) != 0;
        if (!marked || first) {
            pending = node;
            all = node == nullptr;
        } else if (pending != node) {
            pending = nullptr;
            all = true;
        }
        FPendingRender |= color ? ppColor : ppOpacity;
    };
    // Example: an Insert (gkGeneral) and a node adjustment in one batch commit as gkGeneral; two
    // node adjustments stay gkNodeAdjust.
    bool first = FPendingLevel != 2;
    if (first) {
        FPendingLevel = 2;
        FPendingKind = Kind;
        FPendingRender = 0;
    } else if (FPendingKind != Kind) {
        FPendingKind = gkGeneral;
    }
    // A comments change without a node touches no table entry, so no part is marked for rendering.
    if (Kind != gkComments || Node)
        pend(isColor, Node, first);
    if (syncLinked) {
        pend(!isColor, nullptr, false);
        FPendingParts |= isColor ? ppOpacity : ppColor;
    }
    FPendingCaption = Caption;
    MarkPart(Items);
    BringActiveInStep(Items);
    CommitWhenIdle();
}

// Records a change that needs no rendering, such as selection or title; the linked list follows
// it, and a pending level 2 is never lowered.
void TGradient::LevelChanged(TGradientItems &Items) {
    if (Items.FLinked && Items.FBusy == 0 && Items.FLinked->FBusy == 0)
        Items.FLinked->SyncWith(Items);
    if (FPendingLevel == 0)
        FPendingLevel = 1;
    MarkPart(Items);
    CommitWhenIdle();
}

void TGradient::Commit() {
    if (FPendingLevel == 0)
        return;
    std::uint8_t level = FPendingLevel;
    bool recorded = false;
    if (FHistory->Recording && !FRestoring) {
        TParWriter writer;
        SaveToWriter(writer);
        writer.Finish();
        std::string state = writer.GetText();
        // Merges into the current undo item when the last commit had the same kind and the change
        // is level 1 or its kind is not gkGeneral. Example: repeated node adjustments in a row
        // update one undo step, while two Insert commands, both gkGeneral, make two.
        if (FHistory->GetCount() > 0 && (level == 1 || FPendingKind != gkGeneral) &&
            FPendingKind == FLastKind)
            FHistory->GetCurrent()->State = state;
        else
            FHistory->Add(FPendingCaption, state);
        recorded = true;
    }
    // The pending state is copied and cleared before rendering and events, so a change made from
    // an event handler starts a batch of its own.
    std::uint8_t parts = FPendingParts;
    std::uint8_t render = FPendingRender;
    TGradientNode *colorNode = FPendingAllColor ? nullptr : FPendingColorNode;
    TGradientNode *opacityNode = FPendingAllOpacity ? nullptr : FPendingOpacityNode;
    std::uint8_t kind = FPendingKind;
    FPendingLevel = 0;
    FPendingParts = 0;
    FPendingRender = 0;
    FPendingColorNode = FPendingOpacityNode = nullptr;
    FPendingAllColor = FPendingAllOpacity = false;
    // The pending kind stays: a later selection or title change then updates the current undo
    // step instead of adding one.
    if (level == 2) {
        if (render & ppColor)
            FColorItems->RenderAround(colorNode ? colorNode->Index() : -1);
        if (render & ppOpacity)
            FOpacityItems->RenderAround(opacityNode ? opacityNode->Index() : -1);
        // Bit 0: table entries were rendered; bit 1: a history state was stored.
        int flags = (render ? 1 : 0) | (recorded ? 2 : 0);
        if (flags)
            OnTableChange(this, flags);
        // Recounted only when the opacity part changed: any node below 255 means transparency, and
        // the event fires only when that answer changes.
        if (parts & ppOpacity) {
            bool transparent = false;
            for (int i = 0; i < FOpacityItems->GetCount(); ++i)
                if (FOpacityItems->GetOpacityNode(i)->Opacity() < 255)
                    transparent = true;
            if (transparent != FHasTransparency) {
                FHasTransparency = transparent;
                OnTransparencyChange(this);
            }
        }
        FLastKind = kind;
        FModified = true;
    }
    // Fires for every commit, level 1 included.
    OnChange(this);
}

// Reloads the whole gradient from the current history item; FRestoring keeps the commits caused by
// loading out of the history and is cleared even when loading throws.
void TGradient::HistoryChanged(TObject *) {
    THistoryItem *item = FHistory->GetCurrent();
    TParReader reader(item->State.data(), item->State.size());
    FRestoring = true;
    try {
        LoadFromReader(reader);
    } catch (...) {
        FRestoring = false;
        throw;
    }
    FRestoring = false;
}

// The outermost call stops history recording and saves every node's value for EndAdjust or
// CancelAdjust; calls nest, and only the outermost pair acts.
void TGradient::BeginAdjust() {
    if (FAdjustCount == 0) {
        FHistory->Recording = false;
        SaveNodeValues();
    }
    ++FAdjustCount;
}

// Mode 0 keeps the result as one undo step named Caption; Mode 1 restores the saved values while
// recording is still off, so the restore leaves no history entry; any other Mode keeps the values
// and adds no undo step. An EndAdjust without BeginAdjust is ignored.
void TGradient::EndAdjust(int Mode, const std::string &Caption) {
    if (FAdjustCount == 0)
        return;
    if (--FAdjustCount > 0)
        return;
    if (Mode == 0) {
        FHistory->Recording = true;
        // Both parts are reported as changed, but the adjustment is no edit of either part: the
        // active flags stay as they were (a reported change would make the other part inactive,
        // and reporting both would leave neither active).
        const bool colorActive = FColorItems->FActive, opacityActive = FOpacityItems->FActive;
        BeginUpdate();
        PartChanged(*FColorItems, nullptr, gkGeneral, Caption);
        PartChanged(*FOpacityItems, nullptr, gkGeneral, Caption);
        FColorItems->FActive = colorActive;
        FOpacityItems->FActive = opacityActive;
        EndUpdate();
    } else if (Mode == 1) {
        RestoreNodeValues();
        FHistory->Recording = true;
    } else {
        FHistory->Recording = true;
    }
}

// Restores the saved values but leaves the adjustment open; EndAdjust still has to close it.
void TGradient::CancelAdjust() {
    if (FAdjustCount > 0)
        RestoreNodeValues();
}

// Values are saved and restored by index, so nodes must not be added, removed or reordered during
// an adjustment.
void TGradient::SaveNodeValues() {
    for (TGradientItems *items : {static_cast<TGradientItems *>(FColorItems.get()),
                                  static_cast<TGradientItems *>(FOpacityItems.get())})
        for (int i = 0; i < items->GetCount(); ++i)
            items->GetNode(i)->SavedValue = items->GetNode(i)->GetValue();
}

// One bracket, so the restored values commit together.
void TGradient::RestoreNodeValues() {
    BeginUpdate();
    for (TGradientItems *items : {static_cast<TGradientItems *>(FColorItems.get()),
                                  static_cast<TGradientItems *>(FOpacityItems.get())})
        for (int i = 0; i < items->GetCount(); ++i)
            items->GetNode(i)->SetValue(items->GetNode(i)->SavedValue);
    EndUpdate();
}

// The title touches no table entry, so it is reported as a level change through the colour part.
void TGradient::SetTitle(const std::string &Text) {
    if (Text == FTitle)
        return;
    FTitle = Text;
    LevelChanged(*FColorItems);
}

// Reported as gkComments without a node: nothing is rendered, and successive comment edits merge
// into one undo step because the kind is not gkGeneral.
void TGradient::SetComments(const std::string &Text) {
    if (Text == FComments)
        return;
    FComments = Text;
    PartChanged(*FColorItems, nullptr, gkComments, "Comments");
}

void TGradient::SetLinked(bool Flag) {
    if (Flag == FLinked)
        return;
    BeginUpdate();
    // Linking rebuilds the opacity list at the colour nodes' positions, with opacities sampled
    // from the table and the colour selection, rotation and curve mode, so both lists match before
    // they are joined.
    if (Flag) {
        FOpacityItems->ClearNodes();
        for (int i = 0; i < FColorItems->GetCount(); ++i) {
            std::unique_ptr<TGradientNode> node =
                FOpacityItems->CreateNode(FColorItems->GetNode(i)->Position());
            node->FSelected = FColorItems->GetNode(i)->Selected();
            FOpacityItems->AddNode(std::move(node));
        }
        FOpacityItems->FRotation = FColorItems->FRotation;
        FOpacityItems->FSmooth = FColorItems->FSmooth;
        FColorItems->SetLinked(FOpacityItems.get());
    } else {
        FColorItems->SetLinked(nullptr);
    }
    // Set before the reports, so BringActiveInStep already sees the new link state.
    FLinked = Flag;
    PartChanged(*FOpacityItems, nullptr, gkGeneral, std::string());
    LevelChanged(*FColorItems);
    // This caption replaces the empty one left by PartChanged as the undo step's name.
    EndUpdateCaption(Flag ? "Link Color and Opacity" : "Unlink Color and Opacity");
}

void TGradient::LoadDefault() {
    BeginUpdate();
    FColorItems->Reset();
    FOpacityItems->Reset();
    EndUpdate();
    TConfigManager *config = ConfigManager();
    // With no configuration manager, or no default file or entry named, the built-in gradient
    // stays.
    if (!config || config->Gradient->DefaultFile.empty() || config->Gradient->DefaultEntry.empty())
        return;
    try {
        auto reader = TEntryStream::CreateFromFile<TParReader>(config->Gradient->DefaultFile,
                                                               config->Gradient->DefaultEntry);
        ReadParameters(*reader, 3);
    } catch (const std::exception &) {
        // A missing or broken default leaves the built-in gradient.
    }
}
