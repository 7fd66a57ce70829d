#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace ostrel {

// What a program writes for its user (the lock, the log, captures, the stand-in's saved panel) is
// that user's alone, whichever of our programs makes its folder first.

// Makes each missing folder on the way, readable by this user alone (0700); folders that exist
// keep their permissions. Failures are left for the open that follows to report.
void makePrivateFolders(const std::filesystem::path& folder);

// As makePrivateFolders, and then the folder itself must be one of this user's that no one else
// may enter, for what is only safe where no other account can reach it (a socket, a lock): one of
// ours with wider permissions is narrowed to 0700; a link, a file, or another user's folder is
// refused with the reason ("<folder> belongs to user 1001").
std::expected<void, std::string> makePrivateFolder(const std::filesystem::path& folder);

// open(2) of a file for writing, made if missing readable by this user alone (0600), never
// through a symbolic link at its end and not inherited by a program this one starts; `flags` adds
// to those. The descriptor, or -1 with errno set.
int openPrivateFile(const std::string& path, int flags);

} // namespace ostrel
