#pragma once
#include <QString>

// Helpers of the installer helper library around the installation itself. Paths here are
// the machine's own (slash separated); the product folders read from the registry stand-in are
// expected to be absolute.

// An integer of an ini file (the host program's ini file when fileName is empty), read as the
// ini reader reads texts; a text that is not an integer gives defaultValue, except that the
// default -111000 gives -1.
[[nodiscard]] int ReadIniInteger(const QString& section, const QString& key, int defaultValue,
                                 const QString& fileName);

// 0 when folder is not an existing folder (a link to one counts), 1 when it holds nothing at all
// (hidden entries included), 2 otherwise, also when it cannot be listed.
[[nodiscard]] int DirectoryEmptyState(const QString& folder);

// There is no per-program exception list in the firewalls of a Linux desktop: nothing is ever on
// it, and adding to it has no effect. The setup program is told that adding succeeded, because
// nothing stands between the installed program and the network that setup could change.
[[nodiscard]] bool IsAppInFirewall(const QString& programFile);
void AddAppToFirewall(const QString& programFile, const QString& name, bool enabled);

// The folder of 32-bit programs (for32Bit) or of native ones, from the environment variables
// "ProgramFiles(x86)" and "ProgramW6432" as on a 64-bit Windows; empty when they are not set,
// which is the usual case on Linux.
[[nodiscard]] QString ProgramFilesFolder(bool for32Bit);

// The path without its last element and without a trailing slash; the root keeps its slash
// ("/EXCEL.EXE" gives "/"), a bare name gives "".
[[nodiscard]] QString FolderOfFile(const QString& path);
// The folder with a trailing slash ensured ("" gives "/").
[[nodiscard]] QString WithTrailingSlash(const QString& folder);
// Processes the calling thread's pending events, if it runs an event loop, so that a setup
// program's window keeps painting during a long scan; user input waits.
void ProcessPendingEvents();
