#pragma once

#include <QString>

namespace flicklet {

// The program's private temporary folder: $TMPDIR (or /tmp) + "/flicklet-<uid>",
// created with mode 0700 and checked to be a real folder owned by this user
// with no access for others; when that check fails a fresh folder from
// mkdtemp is used instead. The path ends in "/" like the platform's own
// temporary folder, so "%1%2" joins of folder and name work. Made once per
// process; the same path every call. The check is repeated on every call: a
// folder that a cleaner removed is made again, one replaced by anything else
// is given up for a fresh one. Empty only when no private folder can be made
// at all (logged). Safe from any thread.
QString temporaryDirectory();

// Test seam: makes temporaryDirectory() use (and create) the folder under
// `base` from now on. Not for production code.
void setTemporaryDirectoryBaseForTesting(const QString& base);

}  // namespace flicklet
