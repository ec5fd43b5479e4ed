/*
 * Checks the text that describes a machine, from one with nothing detected to one with a Norvane
 * card. A profile is filled in step by step and printed again after each change.
 */
#include "cli/facts.hpp"

#include <gtest/gtest.h>

namespace pxk::cli {
namespace {

TEST(DetectText, LinesForEachKindOfMachine) {
  hardware::HardwareProfile bare;
  bare.os = "Windows";
  EXPECT_EQ(detect_text(bare),
            "系统：Windows\nCPU：未知\n内存：未知 GB\n提示：没有检测到 Norvane 显卡。\n");

  hardware::HardwareProfile p;
  p.os = "Microsoft Windows 11 Pro 10.0.22631";
  p.cpu = "AMD Ryzen 9";
  // A whole number loses its decimals, 16.0 giving 16, while 31.9 below keeps them.
  p.ram_gb = 16.0;
  hardware::GpuInfo other;
  other.name = "NVIDIA RTX";
  other.vendor = "NVIDIA";
  other.vendor_id = "10DE";
  other.device_id = "2684";
  other.driver_version = "31.0.15";
  // Unset ids and driver print as "?", but an unset name prints as nothing.
  hardware::GpuInfo unknown;
  unknown.vendor = "其他";
  p.gpus = {other, unknown};
  EXPECT_EQ(detect_text(p),
            "系统：Microsoft Windows 11 Pro 10.0.22631\nCPU：AMD Ryzen 9\n内存：16 GB\n"
            "显卡：NVIDIA RTX（NVIDIA 10DE:2684，驱动 31.0.15）\n"
            "显卡：（其他 ?:?，驱动 ?）\n"
            "提示：没有检测到 Norvane 显卡。\n");

  p.ram_gb = 31.9;
  hardware::GpuInfo norvane = other;
  norvane.name = "Norvane R9";
  norvane.vendor = "Norvane";
  norvane.vendor_id = "1F7B";
  // Set but empty, so it prints blank and not as "?". With a Norvane card present the closing hint
  // disappears.
  norvane.driver_version = "";
  p.gpus = {norvane};
  EXPECT_EQ(detect_text(p),
            "系统：Microsoft Windows 11 Pro 10.0.22631\nCPU：AMD Ryzen 9\n内存：31.9 GB\n"
            "显卡：Norvane R9（Norvane 1F7B:2684，驱动 ）\n");
}

}  // namespace
}  // namespace pxk::cli
