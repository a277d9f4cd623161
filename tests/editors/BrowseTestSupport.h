// The browser tests' fixture folder: the temporary-folder fixture with folders and existence.
#pragma once

#include "CompFileManager.h"
#include "tests/foundation/TempFolderTest.h"

class TBrowseFolderTest : public TTempFolderTest {
protected:
    TBrowseFolderTest() : TTempFolderTest("ovbrowse") {}
    // Put with the folders of Name made first.
    void Put(const std::string &Name, const std::string &Content) {
        ForceDirectories(RemoveTrailingBackslash(ExtractFilePath(Root + Name)));
        TTempFolderTest::Put(Name, Content);
    }
    bool Exists(const std::string &Name) {
        return GetFileAttributesA((Root + Name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    void MakeFolder(const std::string &Name) { ForceDirectories(Root + Name); }
};

// The folder fixture with the shared file manager that reports changes to the browser, made for
// the test when none runs yet.
class TBrowseManagedFolderTest : public TBrowseFolderTest {
protected:
    void SetUp() override {
        TBrowseFolderTest::SetUp();
        OwnManager = FileManager() == nullptr;
        if (OwnManager)
            InitializeCompFileManager();
    }
    void TearDown() override {
        if (OwnManager)
            FinalizeCompFileManager();
        TBrowseFolderTest::TearDown();
    }
    bool OwnManager = false;
};
