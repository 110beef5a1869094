// Private temporary folders of this program, and what is left of them at its end.
//
// A folder is made with mkdtemp (a new name, mode 0700) in the system temp folder and named
// after the program that owns it: <prefix><pid>-XXXXXX. Each one stays in a program-wide
// list until its owner removes it. At the program's end, EndChildrenAndRemoveFolders ends
// every child process the program started (EndStartedChildren: they may be reading those
// folders) and removes every folder still listed, whatever it holds. At the program's
// start, RemoveStaleFolders removes the folders of a prefix whose owner no longer runs (a
// program that crashed or was killed), and leaves those of running programs alone.
#pragma once

#include <string>

namespace AnalyzerProject {

// Makes <temp>/<prefix><pid>-XXXXXX and lists it. Empty when it cannot be made.
std::string MakeTemporaryFolder(const std::string& prefix);
// Removes `folder` (its files too) and takes it off the list.
void RemoveTemporaryFolder(const std::string& folder);
// Folders listed now (tests).
size_t TemporaryFoldersListed();

// At the program's end: ends the started children, then removes every listed folder.
void EndChildrenAndRemoveFolders();

// At the program's start: removes the folders <prefix><pid>-* in `tempFolder` (empty: the
// system temp folder) that belong to this user and whose process `pid` no longer runs.
// Answers how many were removed.
int RemoveStaleFolders(const std::string& prefix, const std::string& tempFolder = {});

} // namespace AnalyzerProject
