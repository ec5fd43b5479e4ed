#pragma once
// What kill_tree waits on, on POSIX, once it has killed a tree: the kernel's table of listening
// TCP sockets, until none of the tree's sockets is in it any more (the kernel may close the files
// of an ended process a moment after its last thread), so that a caller finds the tree's ports
// free. The reader is a seam for tests, which pin the wait through it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pxk::process {

// The inode numbers of the TCP sockets listening now (the IPv4 table first), as text.
using ListeningSockets = std::function<std::vector<std::string>()>;

// The kernel's own table: /proc/net/tcp and /proc/net/tcp6.
std::vector<std::string> listening_sockets();

// kill_tree (process.hpp) reading the listening sockets through `listening`.
void kill_tree(uint32_t pid, const ListeningSockets& listening);

}  // namespace pxk::process
