// What a watch on the audit directory can be trusted with, kept in one place.
//
// The kernel reports to a watch on a file each change made through the inode
// it watches: writes and truncations through a descriptor, changes of
// attributes or link count, renames and removal, opens, and the last close
// of an open file. It does not report:
//  - a change the watched inode never sees. A file system that keeps the
//    content elsewhere (overlayfs' upper layer; network, FUSE and cluster
//    file systems; virtiofs, 9p) changes files unreported, so the watch is
//    trusted only on the local file systems named in watch_trust.cpp, for
//    files on the directory's own device, and only while the mounts at or
//    under the directory stay as they were (a mount over a name swaps the
//    file unreported);
//  - a write through a shared mapping: it is reported only at the last
//    close of the open file it was mapped from, which may be long after the
//    write. So whoever may write a file unreported is asked of the kernel:
//    a file some open file is open for writing through is read in full at
//    every look and at the one after, and an open reported sends the next
//    look to ask again. Where the content is kept elsewhere the kernel
//    cannot tell, and every look reads the file in full;
//  - a write below the file system (to its block device or disk image), or
//    through a descriptor that notifies nothing (a fanotify listener's,
//    which takes CAP_SYS_ADMIN).
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace quorlet::node::audit {

// Whether a watch sees every change of the files of a file system of this
// type (statfs's f_type).
bool WatchSeesEveryChange(int64_t fs_type);

// The file system's name, or its type in hexadecimal.
std::string FileSystemName(int64_t fs_type);

// Fails, saying why, unless a watch on the directory open as dir_fd sees
// every change of its files.
base::Status WatchTrusted(int dir_fd);

// Whether the file open as fd, read-only by its owner, is also open for
// writing, a shared mapping of it included: a read lease is granted only
// while no open file of the inode may write it. A lease granted stays until
// fd is closed, so that a writer's open meanwhile waits for that close.
// Fails when the kernel gives no lease to tell, and on a file system whose
// files may be written through another inode than the one leased: an
// overlay's mapping holds the upper layer's file, and the far side of a
// FUSE or network file system opens its own.
base::Result<bool> OpenForWriting(int fd);

}  // namespace quorlet::node::audit
