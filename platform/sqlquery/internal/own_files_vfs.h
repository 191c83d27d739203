// The SQLite VFS through which every connection of this layer opens its database: the database
// file and the files SQLite keeps beside it ("-journal", "-wal", "-shm") are opened only when
// they are regular files with no other name, never through a link and never waiting on a FIFO.
#pragma once

#include <string>

namespace irvos::sqlquery::internal {

// Registers the VFS on the first call and answers its name. Throws std::runtime_error when
// SQLite's unix VFS does not let its open be replaced.
const char* own_files_vfs();

// The last open of a database file (or a file beside it) that failed on this thread since
// forget_open_error(): its errno (0 when none did) and the file's path.
struct FailedOpen {
    int error = 0;
    std::string path;
};
const FailedOpen& last_failed_open();
void forget_open_error();

}  // namespace irvos::sqlquery::internal
