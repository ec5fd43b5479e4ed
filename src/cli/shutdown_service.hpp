#pragma once
// The client side of stopping the local service (`pxk shutdown`, and `pxk stop` without
// `--framework`).

#include <filesystem>

#include "cli/output.hpp"
#include "core/context.hpp"

namespace pxk::cli {

// Reads daemon.json in the data home; without a complete record it returns at once and prints
// nothing. Otherwise it posts "{url}/api/v1/shutdown" with the record's Bearer token (no proxy, 5 s
// for the whole request). When no 2xx answer comes, the recorded process tree is ended, but only
// when it is another process that runs this same program and began before the record was written,
// and daemon.json is deleted. Then it prints "已停止本地服务接口\n" to standard output. Never
// fails.
void shutdown_service(const Config& config, Output& output);
// The same with `service_program` as the program whose process counts as the service (the form
// above names this program's own executable; a test names a stand-in there).
void shutdown_service(const Config& config, Output& output,
                      const std::filesystem::path& service_program);

}  // namespace pxk::cli
