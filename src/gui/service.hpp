#pragma once
// Starting the local service when none is alive.

#include "gui/launch.hpp"

namespace pxk::gui {

// Deletes <home>/daemon.json (a failure to delete, a missing file included, is ignored; the
// process an old file named is left alone), makes the data home and its logs folder as private
// folders (data_home::ensure, os::ensure_private_dirs), and starts `launch.helper serve` detached
// (process::spawn_detached): in the helper's folder (the current one when it has none), with
// launch.service_env, standard input at its end and both output streams in logs/serve.log, which
// is created or emptied first. Returns once the process is started; never waits for it.
// Throws the errors of those steps: a folder's system error or "… 不是当前用户独占的文件夹",
// "创建日志文件失败：{log}: …", "启动失败：{helper}: …".
void start_service(const Launch& launch);

}  // namespace pxk::gui
