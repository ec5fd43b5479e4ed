#include "core/hardware/linux_probe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "core/hardware/hardware.hpp"

namespace pxk::hardware::linux_probe {
namespace {

namespace fs = std::filesystem;

// Parent folders come first because an ofstream does not create them. The stream is a temporary,
// so the text is flushed and the file closed when the statement ends.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A small machine: one Norvane display adapter with its memory, one basic adapter without, and a
// network card that is not a display device.
class LinuxProbeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test processes that run side by side out of each other's tree.
    root_ = fs::temp_directory_path() /
            ("pxk-hw-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so remains of an earlier run are cleared before anything
    // is written.
    fs::remove_all(root_);
    const fs::path devices = root_ / "sys/bus/pci/devices";
    const fs::path gpu = devices / "0000:03:00.0";
    write(gpu / "class", "0x030000\n");
    write(gpu / "vendor", "0x1f7b\n");
    write(gpu / "device", "0x73bf\n");
    write(gpu / "subsystem_vendor", "0x1f7b\n");
    write(gpu / "subsystem_device", "0x0e3a\n");
    write(gpu / "revision", "0xc1\n");
    write(gpu / "mem_info_vram_total", "17163091968\n");
    fs::create_directories(root_ / "sys/bus/pci/drivers/norvgpu");
    // The last part of the link, norvgpu, is also the folder name under sys/module whose version
    // file supplies the expected DriverVersion 6.4.2.
    fs::create_directory_symlink("../../../bus/pci/drivers/norvgpu", gpu / "driver");
    write(root_ / "sys/module/norvgpu/version", "6.4.2\n");
    // This adapter has no subsystem, revision, memory or driver entry. Its expected id therefore
    // ends after DEV_1111, its driver version is null and it is absent from "vram".
    const fs::path basic = devices / "0000:00:02.0";
    write(basic / "class", "0x030000\n");
    write(basic / "vendor", "0x1234\n");
    write(basic / "device", "0x1111\n");
    // Class 02 instead of 03: this device must not turn up in "gpus", although it has a vendor and
    // a device id like the others.
    const fs::path nic = devices / "0000:00:03.0";
    write(nic / "class", "0x020000\n");
    write(nic / "vendor", "0x8086\n");
    write(nic / "device", "0x100e\n");

    // Two entries are listed, but each states 16 siblings and 8 cores. The expected 16 threads and
    // 8 cores thus show that the stated totals win over counting entries.
    write(root_ / "proc/cpuinfo",
          "processor\t: 0\nmodel name\t: Test CPU 9000\nphysical id\t: 0\nsiblings\t: 16\n"
          "core id\t\t: 0\ncpu cores\t: 8\n\nprocessor\t: 1\nmodel name\t: Test CPU 9000\n"
          "physical id\t: 0\nsiblings\t: 16\ncore id\t\t: 1\ncpu cores\t: 8\n\n");
    // MemFree and MemAvailable differ on purpose: "ramfree" has to be the MemAvailable figure.
    write(root_ / "proc/meminfo",
          "MemTotal:       32768000 kB\nMemFree:         1000000 kB\nMemAvailable:   8388608 kB\n");
    write(root_ / "proc/self/mountinfo", "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n");
    write(root_ / "etc/os-release",
          "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Test \\\"OS\\\" 12\"\n");
    // Indentation carries the meaning: no tab for a vendor, one for a device, two for a subsystem.
    // Vendor 1234 is listed without device 1111, so that adapter's name falls back to "1234:1111".
    write(root_ / "pci.ids",
          "# comment\n1234  Basic Vendor\n\t2222  Other device\n"
          "1f7b  Norvane Technologies\n\t73bf  Norvane R9 [Radiant]\n\t\t1f7b 0e3a  Retail\n"
          "8086  Intel Corporation\nC 03  Display controller\n");
    // Empty files are enough, because run_tool answers in place of the programs.
    for (const char* tool : {"docker", "python3"}) {
      write(root_ / "bin" / tool, "");
      fs::permissions(root_ / "bin" / tool, fs::perms::owner_all);
    }
  }
  void TearDown() override { fs::remove_all(root_); }

  Sources sources() {
    Sources s;
    s.sys_root = root_ / "sys";
    s.proc_root = root_ / "proc";
    s.etc_root = root_ / "etc";
    // The first candidate does not exist, so the lookup has to go on to the second.
    s.pci_ids = {root_ / "missing.ids", root_ / "pci.ids"};
    // The folder is not there yet, and still the test expects a mount point and disk figures for
    // it.
    s.disk_folder = root_ / "home/not/yet/created";
    s.qrx_path = "/opt/qrx/6.2.1/";
    // An empty entry, a relative one and a missing folder precede the real one. The expected calls
    // name the programs by their absolute path in the last entry.
    s.search_path = ":bin:" + (root_ / "nothing").string() + ":" + (root_ / "bin").string();
    s.run_tool = [this](const fs::path& program, const std::vector<std::string>& args) {
      // The lock lets the probe run its tools from several threads at once. The lambda holds this
      // fixture's pointer, so the returned Sources must not outlive the fixture.
      std::lock_guard lock(mutex_);
      calls_.push_back(program.string() + " " + args.at(0));
      if (program.filename() == "docker") {
        return std::optional<std::string>("Docker version 24.0.7, build afdd53b\n");
      }
      return std::optional<std::string>("Python 3.12.1\n");
    };
    return s;
  }

  fs::path root_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST_F(LinuxProbeFixture, BuildsTheRawDocumentOfTheScript) {
  const auto doc = document(sources());
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  // The keys are not in alphabetical order, so a JSON type that sorts its keys would fail here.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"gpus", "cpu", "cores", "threads", "ram", "ramfree", "os",
                                      "vram", "root", "free", "used", "qrx", "docker", "python"}));
  // The adapters come in slot order, 00:02.0 before 03:00.0. SUBSYS joins the subsystem device
  // 0E3A and the subsystem vendor 1F7B, in that order and in upper case.
  EXPECT_EQ(doc["gpus"].dump(),
            R"([{"Name":"1234:1111","PNPDeviceID":"PCI\\VEN_1234&DEV_1111\\0000:00:02.0",)"
            R"("DriverVersion":null},{"Name":"Norvane Technologies Norvane R9 [Radiant]",)"
            R"("PNPDeviceID":"PCI\\VEN_1F7B&DEV_73BF&SUBSYS_0E3A1F7B&REV_C1\\0000:03:00.0",)"
            R"("DriverVersion":"6.4.2"}])");
  // The id here is in lower case and stops after the device, unlike the PNPDeviceID above.
  EXPECT_EQ(doc["vram"].dump(), R"([{"id":"pci\\ven_1f7b&dev_73bf","mem":17163091968}])");
  EXPECT_EQ(doc["cpu"], "Test CPU 9000");
  EXPECT_EQ(doc["cores"], 8);
  EXPECT_EQ(doc["threads"], 16);
  // Total memory is given in bytes, free memory stays in kB.
  EXPECT_EQ(doc["ram"], 32768000ull * 1024);
  EXPECT_EQ(doc["ramfree"], 8388608);
  EXPECT_EQ(doc["os"], "Test \"OS\" 12");
  EXPECT_EQ(doc["root"], "/");
  // These figures come from the real disk, so just their type can be checked.
  EXPECT_TRUE(doc["free"].is_number_unsigned());
  EXPECT_TRUE(doc["used"].is_number_unsigned());
  EXPECT_EQ(doc["qrx"], "6.2.1");
  EXPECT_EQ(doc["docker"], "24.0.7");
  EXPECT_EQ(doc["python"], "3.12.1");
  // The order in which the tools ran is not part of the contract, hence the sorting.
  std::sort(calls_.begin(), calls_.end());
  EXPECT_EQ(calls_, (std::vector<std::string>{(root_ / "bin/docker").string() + " --version",
                                              (root_ / "bin/python3").string() + " --version"}));

  // The shared mapping turns it into the profile.
  const HardwareProfile p = from_probe_output(doc.dump());
  // An assertion, not an expectation, because the lines below index into the list.
  ASSERT_EQ(p.gpus.size(), 2u);
  EXPECT_EQ(p.gpus[1].vendor, "Norvane");
  EXPECT_EQ(p.gpus[1].vendor_id, "1F7B");
  EXPECT_EQ(p.gpus[1].device_id, "73BF");
  // 17163091968 / 1024^3 is about 15.98, which becomes 16.0 at one decimal.
  EXPECT_EQ(p.gpus[1].memory_gb, 16.0);
  EXPECT_EQ(p.gpus[1].driver_version, "6.4.2");
  EXPECT_EQ(p.gpus[0].vendor, "其他");
  EXPECT_FALSE(p.gpus[0].memory_gb);
  EXPECT_TRUE(p.has_norvane_gpu());
  // 32768000 kB / 1024^2 is 31.25, rounded up to 31.3; 8388608 kB gives exactly 8.0.
  EXPECT_EQ(p.ram_gb, 31.3);
  EXPECT_EQ(p.ram_free_gb, 8.0);
  EXPECT_TRUE(p.disk_total_gb && p.disk_free_gb && *p.disk_total_gb >= *p.disk_free_gb);
}

TEST_F(LinuxProbeFixture, MissingSourcesLeaveNulls) {
  // Sources holds paths, not contents, so files removed after this call are missing for the probe.
  Sources s = sources();
  fs::remove_all(root_ / "proc");
  fs::remove_all(root_ / "etc");
  fs::remove(root_ / "pci.ids");
  fs::remove(root_ / "bin/python3");
  s.disk_folder.clear();
  s.qrx_path.reset();
  s.run_tool = [](const fs::path&, const std::vector<std::string>&) {
    return std::optional<std::string>();  // docker is there but fails
  };
  const auto doc = document(s);
  EXPECT_EQ(doc["gpus"][1]["Name"], "1F7B:73BF");
  for (const char* key : {"cpu", "cores", "threads", "ram", "ramfree", "root", "free", "used",
                          "qrx", "docker", "python"}) {
    EXPECT_TRUE(doc[key].is_null()) << key;
  }
  // The system name has a fallback text where the other values become null.
  EXPECT_EQ(doc["os"], "Linux");
  // Without a device tree the list is empty, not null.
  s.sys_root = root_ / "nowhere";
  EXPECT_EQ(document(s)["gpus"].dump(), "[]");
}

TEST(LinuxProbeParsers, TextsOfTheSources) {
  // Facts of the first package; counted entries when the kernel gives no totals.
  const auto two_sockets = parse_cpuinfo(
      "processor : 0\nmodel name : X\nphysical id : 0\ncore id : 0\n\n"
      "processor : 1\nphysical id : 0\ncore id : 0\n\n"
      "processor : 2\nphysical id : 0\ncore id : 1\n\n"
      "processor : 3\nphysical id : 1\ncore id : 0\n");
  // Processors 0 to 2 belong to package 0, which makes 3 threads; their core ids 0, 0 and 1 make 2
  // cores. Processor 3 sits in package 1 and is not counted.
  EXPECT_EQ(two_sockets.name, "X");
  EXPECT_EQ(two_sockets.threads, 3u);
  EXPECT_EQ(two_sockets.cores, 2u);
  const auto arm = parse_cpuinfo("processor : 0\nBogoMIPS : 50\n\nprocessor : 1\n");
  EXPECT_FALSE(arm.name);
  // Without a package id both entries count as threads, while the number of cores stays unknown.
  EXPECT_EQ(arm.threads, 2u);
  EXPECT_FALSE(arm.cores);

  EXPECT_EQ(meminfo_kb("MemTotal: 12 kB\nMemAvailable:  7 kB\n", "MemAvailable"), 7u);
  EXPECT_FALSE(meminfo_kb("MemTotal: 12 kB\n", "MemAvailable"));

  // Without a PRETTY_NAME the name is put together from NAME and VERSION_ID, with the quotes
  // removed.
  EXPECT_EQ(os_release_name("NAME='Arch Linux'\nVERSION_ID=rolling\n"), "Arch Linux rolling");
  EXPECT_EQ(os_release_name("NAME=Alpine\n"), "Alpine");
  EXPECT_FALSE(os_release_name("ID=x\n"));

  const std::string db =
      "10de  NVIDIA Corporation\n\t2684  AD102 [GeForce RTX 4090]\n"
      "\t\t10de 167c  Founders Edition\n1002  AMD\n\t744c  Navi 31\n";
  EXPECT_EQ(pci_ids_name(db, "10de", "2684"), "NVIDIA Corporation AD102 [GeForce RTX 4090]");
  EXPECT_FALSE(pci_ids_name(db, "10de", "744c"));  // listed under another vendor only
  EXPECT_FALSE(pci_ids_name(db, "10de", "167c"));  // a subsystem line is no device
  EXPECT_FALSE(pci_ids_name(db, "8086", "2684"));

  const std::string mounts =
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:2 / /home rw - ext4 /dev/sda2 rw\n"
      "3 1 8:3 / /home/my\\040data rw - ext4 /dev/sda3 rw\n";
  // \040 is the octal escape for a space in the mount table. The longest matching mount point wins
  // over "/home" and "/".
  EXPECT_EQ(mount_point(mounts, "/home/my data/pxk"), "/home/my data");
  EXPECT_EQ(mount_point(mounts, "/home/me"), "/home");
  // A mount point has to match whole path components: "/homework" merely begins with the same
  // letters as "/home".
  EXPECT_EQ(mount_point(mounts, "/homework"), "/");

  EXPECT_EQ(docker_version("Docker version 28.2.2, build e6534b4"), "28.2.2");
  // Unrecognised docker output is kept as a whole, whereas python_version gives nothing for it.
  EXPECT_EQ(docker_version("podman version 4.3.1"), "podman version 4.3.1");
  EXPECT_EQ(python_version("Python 3.11.7"), "3.11.7");
  EXPECT_FALSE(python_version("Python"));
  EXPECT_FALSE(python_version("Unknown option"));
  EXPECT_EQ(qrx_folder_name("/opt/qrx/6.2//"), "6.2");
  EXPECT_EQ(qrx_folder_name("C:\\Qrx\\7.0\\"), "7.0");
  EXPECT_FALSE(qrx_folder_name("/"));
}

// This machine: a valid profile whose JSON has the sixteen keys in order.
TEST(HardwareDetect, GivesAValidProfileOfThisMachine) {
  const HardwareProfile p = detect(Config::from_environment());
  EXPECT_FALSE(p.os.empty());
  EXPECT_TRUE(p.ram_gb && *p.ram_gb > 0);
  EXPECT_TRUE(p.cpu_threads && *p.cpu_threads > 0);
  const auto j = to_json(p);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"os", "kernel", "cpu", "cpu_cores", "cpu_threads",
                                            "ram_gb", "ram_free_gb", "gpus", "disk_path",
                                            "disk_total_gb", "disk_free_gb", "qrx_sdk",
                                            "mfq_access", "user_groups", "docker", "python"}));
  // These two fields must stay out of the JSON. On a machine without a display adapter the loop
  // checks nothing.
  for (const auto& gpu : j["gpus"]) {
    EXPECT_EQ(gpu.size(), 7u);
    EXPECT_FALSE(gpu.contains("pci_slot"));
    EXPECT_FALSE(gpu.contains("qrx_index"));
  }
}

}  // namespace
}  // namespace pxk::hardware::linux_probe
