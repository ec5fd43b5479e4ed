#pragma once
// Resumable, SHA-256-verified download of one file. The file grows in "<name>.part" beside its
// destination and is renamed into place only once its digest matches; an interrupted transfer is
// resumed with a Range request, up to five attempts, 2 s apart. The digest is computed while the
// bytes stream in (an existing .part is hashed once before it is resumed), so a finished transfer
// is not read a second time: the received bytes are staged in 1 MiB buffers that a writer thread
// appends to the .part and a hasher thread digests at the same time. The attempts share one HTTP
// client, so a retry after an error status goes over the same connection.

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/deploy/events.hpp"

namespace pxk::deploy::download {

// Attempts per download, and the pause after each failed one but the last.
inline constexpr int kAttempts = 5;
inline constexpr std::chrono::seconds kRetryPause{2};
// Progress events are sent when more than this has passed since the last one (and at the end of
// every transfer).
inline constexpr std::chrono::milliseconds kProgressEvery{300};

// A transfer slower than this for this long counts as a failed attempt (a stalled link).
struct Limits {
  long low_speed_bytes_per_second = 1024;
  std::chrono::seconds low_speed_time{30};
};

// Downloads `url` to `destination` unless it already holds a file whose digest is
// `expected_sha256` (any form net::normalize_sha256 accepts). Events go to `sink` ("… 已存在且校验
// 通过，跳过下载", progress at most every 300 ms, "… 下载中断（第 N 次）：…，2 秒后续传", "…
// 下载完成， sha256 校验通过"); no step. Returns `destination` once it holds the verified file.
// Only one download writes a given destination at a time: a second one waits for the first (through
// a lock file beside the .part) and then finds its result. Throws pxk::Error: I/O errors, "{label}
// 下载失败：{url}" over the fifth attempt's error (the .part stays), "{label} 校验失败：期望
// {}，实际
// {}" for a complete file with another digest (the .part is deleted).
// The destination's folder is made with paths::ensure_folder (inside the data home: private
// folders, checked). The .part and its lock are opened without following links: a link or
// anything but a regular file there fails at once with "写入 {path}" over "是链接，不会跟随" or
// "不是普通文件". Something already at the destination is read for its digest like every file pxk
// reads: a regular file (a link to one is followed); anything else (a FIFO, a link to a device, a
// folder) fails at once with "读取 {path}" over "不是普通文件", and nothing is fetched.
// The context's clock paces the pauses and its stop token cancels the transfer, the pauses and the
// wait for the lock (Error::cancelled); its configuration gives the proxies and the CA bundle.
std::filesystem::path download_file(const Context& ctx, std::string_view url,
                                    std::string_view expected_sha256,
                                    const std::filesystem::path& destination,
                                    std::string_view label, const ProgressSink& sink,
                                    const Limits& limits = {});

// The SHA-256 of the whole file as 64 lowercase hex characters, read in 1 MiB pieces. Throws
// pxk::Error: "不是普通文件" for anything but a regular file (os::open_for_reading), or the
// system's text when the file cannot be opened or read.
std::string sha256_file(const std::filesystem::path& path);

// The partial file of `destination`: "<file name>.part" in its folder, "bin.part" when the
// destination has no file name or one that is not valid Unicode.
std::filesystem::path partial_path(const std::filesystem::path& destination);

}  // namespace pxk::deploy::download
