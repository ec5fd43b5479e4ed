/*
 * Checks how a hardware probe's JSON becomes a HardwareProfile and how that profile is written
 * back as JSON. Most cases pass a small document through map(), which parses it and hands it to
 * the mapping, and then look at single fields; others call the vendor, id and size helpers
 * directly. The mapping is lenient: a missing or mistyped value leaves its field empty or at a
 * default. Reading raw probe output is strict and throws on text that is not exactly one JSON
 * value. Written profiles are compared as text, so key order and nulls count too.
 */
#include "core/hardware/hardware.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"

namespace pxk::hardware {
namespace {

using nlohmann::json;

// Parses first, so a typing error in a test document throws here and is not mistaken for a result
// of the mapping.
HardwareProfile map(const std::string& document) {
  return hardware::from_probe_document(json::parse(document));
}

// A vendor id must match whole, in either case: one digit short or one too many falls to the
// catch-all name, as does a well-formed id that is not in the list.
TEST(HardwareVendor, NamesAndPnpIds) {
  EXPECT_EQ(hardware::vendor_name("1F7B"), "Norvane");
  EXPECT_EQ(hardware::vendor_name("1f7b"), "Norvane");
  EXPECT_EQ(hardware::vendor_name("10de"), "NVIDIA");
  EXPECT_EQ(hardware::vendor_name("8086"), "Intel");
  EXPECT_EQ(hardware::vendor_name("1002"), "其他");
  EXPECT_EQ(hardware::vendor_name("1F7"), "其他");
  EXPECT_EQ(hardware::vendor_name("1F7B0"), "其他");

  struct Case {
    std::string text, marker;
    std::optional<std::string> want;
  };
  // The id is the four bytes after the marker, in upper case, and the marker is found in any case.
  // Nothing checks for hex digits, hence "12&V". The two bytes C3 A9 are one character: after "ab"
  // they complete the four bytes, but after "abc" the fourth byte would split them, so there is no
  // id.
  const Case cases[] = {
      {R"(PCI\VEN_1f7b&DEV_73bf&SUBSYS_0)", "VEN_", "1F7B"},
      {R"(PCI\VEN_1f7b&DEV_73bf&SUBSYS_0)", "DEV_", "73BF"},
      {R"(pci\ven_10de&dev_2684)", "DEV_", "2684"},
      {"VEN_1F7", "VEN_", std::nullopt},
      // Only the first occurrence counts, even when a later one would give an id.
      {"VEN_123\xC3\xA9&VEN_1F7B", "VEN_", std::nullopt},
      {"VEN_12&VEN_1F7B", "VEN_", "12&V"},
      {"no marker here", "VEN_", std::nullopt},
      // Four bytes that cut a character are not an id; four whole characters are.
      {"VEN_ab\xC3\xA9", "VEN_", "AB\xC3\xA9"},
      {"VEN_abc\xC3\xA9", "VEN_", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hardware::pnp_id_after(c.text, c.marker), c.want) << c.text << " " << c.marker;
  }
}

// Bytes are divided by 2^30 and rounded to one decimal: 17163091968 is about 15.98 and gives 16.0.
// Exactly 1.25 tells the rounding rules apart, since rounding halves to even would give 1.2.
TEST(HardwareMapping, GigabyteRule) {
  EXPECT_EQ(hardware::gigabytes(17163091968.0), 16.0);  // 16 GiB − 16 MiB
  EXPECT_EQ(hardware::gigabytes(1342177280.0), 1.3);    // exactly 1.25 GiB rounds away from zero
  EXPECT_EQ(hardware::gigabytes(0), 0.0);
  const auto p = map(R"({"ram":1342177280,"ramfree":8388608,"free":1073741824})");
  EXPECT_EQ(p.ram_gb, 1.3);
  // ramfree is counted in KiB, unlike the other sizes, which are bytes: 8388608 KiB are 8 GiB.
  EXPECT_EQ(p.ram_free_gb, 8.0);
  EXPECT_EQ(p.disk_free_gb, 1.0);
  EXPECT_FALSE(p.disk_total_gb);  // free without used
  // The total is free plus used, 1 + 2 GiB, and a size may be written with a decimal point. A ram
  // of 0 is a value and stays 0.0 instead of becoming empty.
  const auto q = map(R"({"ram":0,"free":1073741824,"used":2147483648.0})");
  EXPECT_EQ(q.ram_gb, 0.0);
  EXPECT_EQ(q.disk_total_gb, 3.0);
}

TEST(HardwareMapping, CountsTextsAndFallbacks) {
  struct Case {
    std::string cores;
    std::optional<uint32_t> want;
  };
  // Only a plain non-negative integer counts; a decimal point, an exponent, a sign or quotes leave
  // the field empty. 4294967298 is 2^32 + 2, so its low 32 bits are 2.
  const Case cases[] = {
      {"8", 8u},
      {"8.0", std::nullopt},
      {"-1", std::nullopt},
      {"8e0", std::nullopt},
      {"\"8\"", std::nullopt},
      {"4294967298", 2u},  // the low 32 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map(R"({"cores":)" + c.cores + R"(,"threads":)" + c.cores + "}").cpu_cores, c.want)
        << c.cores;
    // Without `cores` in the document, the thread count must come from its own key.
    EXPECT_EQ(map(R"({"threads":)" + c.cores + "}").cpu_threads, c.want) << c.cores;
  }
  // Texts are trimmed. A blank os falls back to "Windows", while an empty qrx and a number for
  // python leave their fields empty.
  const auto p = map(R"({"os":"  ","cpu":"  AMD  ","qrx":"","docker":" 24.0 ","python":3})");
  EXPECT_EQ(p.os, "Windows");
  EXPECT_EQ(p.cpu, "AMD");
  EXPECT_FALSE(p.qrx_sdk);
  EXPECT_EQ(p.docker, "24.0");
  EXPECT_FALSE(p.python);
  EXPECT_EQ(map(R"({"os":" Microsoft Windows 11 Pro 10.0.22631 "})").os,
            "Microsoft Windows 11 Pro 10.0.22631");
}

TEST(HardwareMapping, DocumentsThatAreNotObjectsGiveTheEmptyProfile) {
  for (const char* doc : {"[]", "null", "42", "\"text\"", "{}"}) {
    const auto p = map(doc);
    // The whole text is compared, so a renamed, moved or added key fails here. Absent values are
    // written as null, and no adapters as an empty list.
    EXPECT_EQ(hardware::to_json_text(p, false),
              R"({"os":"Windows","kernel":null,"cpu":null,"cpu_cores":null,"cpu_threads":null,)"
              R"("ram_gb":null,"ram_free_gb":null,"gpus":[],"disk_path":null,"disk_total_gb":null,)"
              R"("disk_free_gb":null,"qrx_sdk":null,"mfq_access":null,"user_groups":null,)"
              R"("docker":null,"python":null})")
        << doc;
  }
}

TEST(HardwareMapping, GpusAndTheirVramRows) {
  // One object in place of the list; the vram row matches with its ids in lower case.
  const auto one =
      map(R"({"gpus":{"Name":"  Norvane R9  ","PNPDeviceID":"PCI\\VEN_1F7B&DEV_73BF&SUBSYS_1",)"
          R"("DriverVersion":""},"vram":{"id":"pci\\ven_1f7b&dev_73bf","mem":17163091968}})");
  // The adapter's id goes on with SUBSYS_1 and the row's does not, yet they match: only the VEN
  // and DEV ids are compared, not the whole text.
  ASSERT_EQ(one.gpus.size(), 1u);
  const GpuInfo& g = one.gpus[0];
  EXPECT_EQ(g.name, "Norvane R9");
  EXPECT_EQ(g.vendor, "Norvane");
  EXPECT_EQ(g.vendor_id, "1F7B");
  EXPECT_EQ(g.device_id, "73BF");
  EXPECT_EQ(g.driver_version, "");  // an empty driver text stays present
  EXPECT_EQ(g.memory_gb, 16.0);
  EXPECT_TRUE(one.has_norvane_gpu());

  // A vram row never creates an adapter; it only adds memory to one listed under gpus.
  EXPECT_TRUE(map(R"({"gpus":null})").gpus.empty());
  EXPECT_TRUE(map(R"({"vram":[]})").gpus.empty());

  // Rows: the first with equal ids is the match (absent on both sides counts as equal); mem 0,
  // null or text gives no memory; identical adapters share the first row.
  const auto many = map(R"({"gpus":[
      {"PNPDeviceID":"ROOT\\BASICDISPLAY"},
      {"Name":"A","PNPDeviceID":"PCI\\VEN_10DE&DEV_2684","DriverVersion":"31.0"},
      {"Name":"B","PNPDeviceID":"PCI\\VEN_10DE&DEV_2684"},
      {"Name":"C","PNPDeviceID":"PCI\\VEN_8086&DEV_A780"},
      {"Name":"D","PNPDeviceID":"PCI\\VEN_1002&DEV_744C"},
      {"Name":"E","PNPDeviceID":"PCI\\VEN_1F7B&DEV_0001"},
      {"Name":"F","PNPDeviceID":7}],
    "vram":[{"id":"pci\\ven_10de&dev_2684","mem":25757220864},
            {"id":"pci\\ven_10de&dev_2684","mem":1073741824},
            {"id":"basic","mem":1073741824},
            {"id":"pci\\ven_8086&dev_a780","mem":0},
            {"id":"pci\\ven_1002&dev_744c","mem":"big"},
            {"id":7,"mem":2147483648},
            "junk"]})");
  // Every object in the list becomes an adapter, in input order, even with no usable id. The
  // "junk" row is passed over.
  ASSERT_EQ(many.gpus.size(), 7u);
  // A missing name becomes an empty text, whereas a missing driver version stays absent.
  EXPECT_EQ(many.gpus[0].name, "");
  EXPECT_EQ(many.gpus[0].vendor, "其他");
  EXPECT_FALSE(many.gpus[0].vendor_id);
  EXPECT_FALSE(many.gpus[0].device_id);
  EXPECT_EQ(many.gpus[0].memory_gb, 1.0);  // the first row without either marker
  EXPECT_FALSE(many.gpus[0].driver_version);
  // 25757220864 bytes are about 23.99 GiB and round to 24.0. The second row with these ids, 1 GiB,
  // is not reached.
  EXPECT_EQ(many.gpus[1].memory_gb, 24.0);
  EXPECT_EQ(many.gpus[1].vendor, "NVIDIA");
  // Matching does not use a row up, so the second identical adapter gets the same 24.0.
  EXPECT_EQ(many.gpus[2].memory_gb, 24.0);
  EXPECT_EQ(many.gpus[3].vendor, "Intel");
  // A row with mem 0 means unknown memory here, unlike ram, where 0 is kept as a size.
  EXPECT_FALSE(many.gpus[3].memory_gb);
  EXPECT_EQ(many.gpus[4].vendor, "其他");
  EXPECT_FALSE(many.gpus[4].memory_gb);
  EXPECT_FALSE(many.gpus[5].memory_gb);    // no row of its own
  EXPECT_EQ(many.gpus[6].memory_gb, 1.0);  // a non-text id is the empty id, like row 3
  EXPECT_TRUE(many.has_norvane_gpu());
  // The vendor id decides, not the name: this adapter is called Norvane but carries another
  // vendor's id.
  EXPECT_FALSE(
      map(R"({"gpus":[{"Name":"Norvane","PNPDeviceID":"PCI\\VEN_10DE"}]})").has_norvane_gpu());
}

TEST(HardwareJson, KeysInOrderWithOptionalGpuKeysLeftOut) {
  HardwareProfile p = map(R"({"gpus":[{"Name":"N","PNPDeviceID":"PCI\\VEN_1F7B&DEV_73BF",
      "DriverVersion":"1.2"}],"vram":[{"id":"pci\\ven_1f7b&dev_73bf","mem":17163091968}],
      "ram":34359738368,"cores":8,"os":"Win"})");
  // Most unset fields are written as null, gtt_gb included, but pci_slot and qrx_index are left
  // out altogether.
  EXPECT_EQ(
      hardware::to_json_text(p, false),
      R"({"os":"Win","kernel":null,"cpu":null,"cpu_cores":8,"cpu_threads":null,"ram_gb":32.0,)"
      R"("ram_free_gb":null,"gpus":[{"name":"N","vendor":"Norvane","vendor_id":"1F7B",)"
      R"("device_id":"73BF","driver_version":"1.2","memory_gb":16.0,"gtt_gb":null}],)"
      R"("disk_path":null,"disk_total_gb":null,"disk_free_gb":null,"qrx_sdk":null,)"
      R"("mfq_access":null,"user_groups":null,"docker":null,"python":null})");
  // The fields this probe never fills are written when set: pci_slot and qrx_index only then.
  p.gpus[0].pci_slot = "0000:03:00.0";
  // Index 0 is a real value and must be written; a test for non-zero in place of "is set" would
  // lose the first device.
  p.gpus[0].qrx_index = 0;
  p.user_groups = std::vector<std::string>{"render"};
  const auto j = to_json(p);
  EXPECT_EQ(j["gpus"][0].dump(),
            R"({"name":"N","vendor":"Norvane","vendor_id":"1F7B","device_id":"73BF",)"
            R"("driver_version":"1.2","memory_gb":16.0,"gtt_gb":null,"pci_slot":"0000:03:00.0",)"
            R"("qrx_index":0})");
  EXPECT_EQ(j["user_groups"].dump(), R"(["render"])");
  const std::string pretty = hardware::to_json_text(p, true);
  // The first 20 characters reach just past the opening quote of the second key, enough to show
  // the two-space indent and the line breaks. The text ends without a newline, which is left to
  // the caller.
  EXPECT_EQ(pretty.substr(0, 20), "{\n  \"os\": \"Win\",\n  \"");
  EXPECT_NE(pretty.back(), '\n');
}

// White space around the value is allowed, CR LF included, but anything else after it is an error.
TEST(HardwareOutput, ReadsExactlyOneJsonValue) {
  EXPECT_EQ(hardware::from_probe_output(" \r\n{\"cpu\":\"X\"}\r\n").cpu, "X");
  EXPECT_EQ(hardware::from_probe_output("[]").os, "Windows");
  struct Case {
    std::string output, message;
  };
  // Columns count from 1 and name the offending character: the object takes 11 and the space is
  // the 12th, so "trailing" starts at 13. When the input just ends, the column is the number of
  // characters read: 7 for the cut object, 0 for empty output.
  const Case cases[] = {
      {"{\"cpu\":\"X\"} trailing", "trailing characters at line 1 column 13"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"cpu\":", "EOF while parsing a value at line 1 column 7"},
  };
  for (const auto& c : cases) {
    try {
      hardware::from_probe_output(c.output);
      // Reached only if nothing was thrown, so an accepted bad output fails the test instead of
      // passing unseen.
      ADD_FAILURE() << c.output;
    } catch (const Error& e) {
      EXPECT_EQ(e.joined(), c.message) << c.output;
      // The parse message is the whole error, with no chain of causes behind it, so joined() must
      // equal it exactly.
      EXPECT_TRUE(e.causes().empty());
    }
  }
}

}  // namespace
}  // namespace pxk::hardware
