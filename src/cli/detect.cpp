/*
 * Detects the hardware anew for each command and prints it either as JSON or as the text that
 * detect_text builds. Unknown facts keep their place in the text instead of dropping a line.
 */
#include "cli/facts.hpp"
#include "common/text.hpp"

namespace pxk::cli {

std::string detect_text(const hardware::HardwareProfile& p) {
  std::string out;
  out += "系统：" + p.os + "\n";
  out += "CPU：" + p.cpu.value_or("未知") + "\n";
  out += "内存：" + (p.ram_gb ? text::format_number(*p.ram_gb) : std::string("未知")) + " GB\n";
  for (const auto& gpu : p.gpus) {
    // With vendor "V", vendor id "10" and neither device id nor driver, the brackets hold "V
    // 10:?，驱动 ?".
    out += "显卡：" + gpu.name + "（" + gpu.vendor + " " + gpu.vendor_id.value_or("?") + ":" +
           gpu.device_id.value_or("?") + "，驱动 " + gpu.driver_version.value_or("?") + "）\n";
  }
  if (!p.has_norvane_gpu()) out += "提示：没有检测到 Norvane 显卡。\n";
  return out;
}

void run_command(const command::Detect&, const Invocation& run) {
  const hardware::HardwareProfile profile = hardware::detect(run.context.config());
  if (run.json) {
    run.output.json(hardware::to_json_text(profile, true));
  } else {
    run.output.out(detect_text(profile));
  }
}

}  // namespace pxk::cli
