/*
 * Checks how a plan document is read, searched and written back, and how plan steps and their
 * results are written. Well-formed input comes from the small_plan.json fixture through
 * Plan::load, while malformed input is built in memory by plan_with and goes through plan_error to
 * Plan::parse. Load errors carry the path and parse errors carry an exact line and column, so the
 * expected texts depend on the byte layout of the input. The writer tests compare whole JSON
 * strings, which pins key order, nulls and number form.
 */
#include "core/plan.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/error.hpp"
#include "common/os/fsutil.hpp"
#include "common/os/system_error.hpp"
#include "common/process/process.hpp"
#include "core/plan_step.hpp"

namespace pxk {
namespace {

// The fixture is found through the PXK_SOURCE_DIR macro, so the tests do not depend on the working
// directory they are started from.
const std::string kPlanPath = std::string(PXK_SOURCE_DIR) + "/tests/core/plans/small_plan.json";

// Turns the outcome of a parse into text, so that accepted and refused inputs fit in one table.
// Only json::ReadError is caught; another exception type would escape and fail the test instead of
// being compared.
std::string plan_error(std::string_view text) {
  try {
    Plan::parse(text);
  } catch (const json::ReadError& e) {
    return e.text();
  }
  return "ok";
}

// A minimal valid plan with one part replaced: `key` gets the JSON `value` (or is dropped when
// `value` is empty).
std::string plan_with(const std::string& key, const std::string& value) {
  // The map sorts its keys, so the members come out as frameworks, llamacpp, models, plan_version,
  // quillox, source, whatever order they are listed in here. The expected columns rely on that
  // order and on the exact length of these default values; changing either one shifts them.
  std::map<std::string, std::string> parts = {
      {"plan_version", "1"},
      {"source", "\"s\""},
      {"frameworks", "[]"},
      {"quillox", R"({"version":"1","windows_x64":{"url":"u","sha256":"s"},"default_port":1})"},
      {"llamacpp", R"({"version":"b","default_port":2,"windows_x64":{}})"},
      {"models", "[]"},
  };
  // Erasing a key that is not there does nothing, so plan_with("", "") gives the complete default
  // plan.
  if (value.empty())
    parts.erase(key);
  else
    parts[key] = value;
  std::string text = "{";
  for (const auto& [k, v] : parts) {
    // A size above 1 means that a member already follows the opening brace, so the first member
    // gets no comma.
    if (text.size() > 1) text += ',';
    text.append("\"").append(k).append("\":").append(v);
  }
  return text + "}";
}

TEST(Plan, ReadsTheFixtureWithItsDefaultsAndOrder) {
  const Plan p = Plan::load(kPlanPath);
  EXPECT_EQ(p.plan_version, 1u);
  // ASSERT stops the test here when the cloud record is absent, since the next line dereferences
  // it. The size checks below guard the indexing in the same way.
  ASSERT_TRUE(p.cloud);
  EXPECT_EQ(p.cloud->assistant_model, "pexara-assist");
  ASSERT_EQ(p.frameworks.size(), 3u);
  EXPECT_TRUE(p.frameworks[0].uses_quillox);
  EXPECT_FALSE(p.frameworks[1].recommended);
  EXPECT_FALSE(p.frameworks[1].uses_quillox);
  EXPECT_EQ(p.quillox.config.at("a").dump(), R"({"x":[1,2]})");
  EXPECT_EQ(p.llamacpp.windows_x64.at("vulkan").size, 10u);
  // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
  // further macro arguments.
  EXPECT_EQ(p.llamacpp.default_args, (std::vector<std::string>{"-ngl", "999"}));
  ASSERT_EQ(p.models.size(), 3u);
  EXPECT_DOUBLE_EQ(p.models[0].min_memory_gb, 4.0);
  EXPECT_FALSE(p.models[0].recommended);
  EXPECT_FALSE(p.models[0].quillox_name);
  EXPECT_TRUE(p.models[2].llamacpp_args.empty());
  EXPECT_TRUE(p.models[2].recommended);
  EXPECT_FALSE(p.models[2].gguf);
  // A repeated map key keeps its later row; keys are taken as written.
  EXPECT_EQ(p.gpu_ids.at("1f7b:0002").gfx, "gfx3");
  EXPECT_FALSE(p.gpu_ids.at("1f7b:0002").unified_memory);
  EXPECT_EQ(p.gpu_ids.at("1f7b:0001").note, "");
  // count is used because at would throw for a key that is absent.
  EXPECT_EQ(p.gpu_ids.count("1f7b:0003"), 0u);
}

// Lookup goes by id and is case-sensitive. "Quillox" is the display name of the first framework,
// whose id is "quillox", so searching for it finds nothing and gives a null pointer.
TEST(Plan, FindsTheFirstExactMatch) {
  const Plan p = Plan::load(kPlanPath);
  EXPECT_EQ(p.find_framework("llamacpp-vulkan")->name, "llama.cpp");
  EXPECT_EQ(p.find_framework("Quillox"), nullptr);
  EXPECT_EQ(p.find_model("m1")->name, "Model One");
  EXPECT_EQ(p.find_model("M1"), nullptr);
}

// Pins the reader's rules with exact messages. A wrong value is reported at its last character:
// with gpu_ids null, the text {"frameworks":[],"gpu_ids": takes 27 characters and null ends at
// column 31. A missing field is reported at the closing brace of its object, as in {"source":"s"},
// which is 14 characters long.
TEST(Plan, ReadingRulesOnPlanRecords) {
  // Records may also be arrays, read by position. A framework needs its first four elements and
  // may leave out the last two, but an artifact array must have its third element, if only as
  // null, although the object form may omit that field. An explicit null is also not the same as
  // an absent field: recommended and llamacpp_args may be left out but not be null, whereas cloud
  // accepts null. 4294967296 is 2^32, one more than a u32 can hold.
  const std::pair<std::string, std::string> cases[] = {
      {plan_with("cloud", "null"), "ok"},
      {plan_with("gpu_ids", "null"), "invalid type: null, expected a map at line 1 column 31"},
      {plan_with("plan_version", "-1"),
       "invalid value: integer `-1`, expected u32 at line 1 column 107"},
      {plan_with("plan_version", "4294967296"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 115"},
      {plan_with("plan_version", "1.5"),
       "invalid type: floating point `1.5`, expected u32 at line 1 column 108"},
      {R"({"source":"s"})", "missing field `plan_version` at line 1 column 14"},
      {R"({"cloud":null,"cloud":null})", "duplicate field `cloud` at line 1 column 21"},
      {plan_with("frameworks", R"([{"id":"a","name":"b","description":"c"}])"),
       "missing field `status` at line 1 column 54"},
      {plan_with("frameworks",
                 R"([{"id":"a","name":"b","description":"c","status":"s","recommended":null}])"),
       "invalid type: null, expected a boolean at line 1 column 85"},
      {plan_with("frameworks", R"([["a","b","c","s"]])"), "ok"},
      {plan_with("frameworks", R"([["a","b","c"]])"),
       "invalid length 3, expected struct Framework with 6 elements at line 1 column 28"},
      {plan_with("cloud", R"({"provider":"p","name":"n","base_url":"b","register_url":"r"})"),
       "missing field `assistant_model` at line 1 column 70"},
      {plan_with("models",
                 R"([{"id":"a","name":"b","note":"c","min_memory_gb":1,"llamacpp_args":null}])"),
       "invalid type: null, expected a sequence at line 1 column 158"},
      {plan_with("models", R"([["a","b","c",1,false,null]])"),
       "invalid length 6, expected struct Model with 8 elements at line 1 column 114"},
      {plan_with(
           "models",
           R"([{"id":"a","name":"b","note":"c","min_memory_gb":1,"gguf":{"source":"","repo":"","file":"","sha256":""}}])"),
       "missing field `size` at line 1 column 190"},
      {plan_with("quillox", R"({"version":"1","windows_x64":["u","s",null],"default_port":70000})"),
       "invalid value: integer `70000`, expected u16 at line 1 column 181"},
      {plan_with("quillox", R"({"version":"1","windows_x64":["u","s"],"default_port":1})"),
       "invalid length 2, expected struct Artifact with 3 elements at line 1 column 155"},
      {plan_with("quillox",
                 R"({"version":"1","windows_x64":["u","s",null],"default_port":1,"config":[]})"),
       "invalid type: sequence, expected a map at line 1 column 187"},
      {R"([1,"s",null,[],["1",["u","s",null],1],["b",2,{}],[]])", "ok"},
      {R"([1,"s",null,[],["1",["u","s",null],1],["b",2,{}],[],{},0])",
       "trailing characters at line 1 column 56"},
      {"5", "invalid type: integer `5`, expected struct Plan at line 1 column 1"},
      {plan_with("models", "[]") + " x", "trailing characters at line 1 column 204"},
  };
  // The input is printed on failure, because the rows have no names to tell them apart.
  for (const auto& [in, out] : cases) EXPECT_EQ(plan_error(in), out) << in;
}

TEST(Plan, LoadReportsReadAndParseFailuresWithThePath) {
  // The process id in the directory name keeps test processes that run at the same time out of
  // each other's files.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("pxk-plan-" + std::to_string(process::current_pid()));
  std::filesystem::create_directories(dir);
  const auto write = [&](const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned. Binary mode keeps the bytes as given.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  // The byte order mark is valid UTF-8, so the file passes the reading stage and fails in the
  // parser at column 1.
  const std::string bom = write("bom.json", "\xEF\xBB\xBF" + plan_with("", ""));
  // A lone E9 byte starts a three-byte UTF-8 sequence, but a quote follows it. That counts as a
  // read failure, reported without a column.
  const std::string latin = write("latin.json", "{\"source\":\"\xE9\"}");
  const std::string missing = (dir / "missing.json").string();
  // Gives the joined error text, in which the failing action and the path come before the cause.
  const auto joined = [](const std::string& path) {
    try {
      Plan::load(path);
    } catch (const Error& e) {
      return e.joined();
    }
    return std::string("ok");
  };
  EXPECT_EQ(joined(bom), "解析 " + bom + ": expected value at line 1 column 1");
  EXPECT_EQ(joined(latin), "读取 " + latin + ": stream did not contain valid UTF-8");
  // The system's own text of "no such file": ENOENT and ERROR_FILE_NOT_FOUND are both 2.
  EXPECT_EQ(joined(missing), "读取 " + missing + ": " + os::system_message(2));
  std::filesystem::remove_all(dir);
}

// The keys are sorted by name, not in the order the array form uses. Absent optionals such as gguf
// and quillox_name are written as null, an empty argument list stays as [], and a whole number of
// gigabytes keeps its fraction, as in 4.0.
TEST(Plan, WritersUseByteOrderAndFloatsWithAFraction) {
  const Plan p = Plan::load(kPlanPath);
  EXPECT_EQ(
      p.frameworks[0].to_json().dump(),
      R"({"description":"server","id":"quillox","name":"Quillox","recommended":true,"status":"supported","uses_quillox":true})");
  EXPECT_EQ(
      p.cloud->to_json().dump(),
      R"({"assistant_model":"pexara-assist","base_url":"https://c.example/v1","name":"Pexara Cloud","provider":"pexara","register_url":"https://c.example/register"})");
  EXPECT_EQ(
      p.models[0].to_json().dump(),
      R"({"gguf":{"file":"m1.gguf","repo":"o/r","sha256":"ef","size":7,"source":"modelscope"},"id":"m1","llamacpp_args":[],"min_memory_gb":4.0,"name":"Model One","note":"n","quillox_name":null,"recommended":false})");
  EXPECT_EQ(
      p.models[2].to_json().dump(),
      R"({"gguf":null,"id":"m2","llamacpp_args":[],"min_memory_gb":1.25,"name":"Model Two","note":"note","quillox_name":null,"recommended":true})");
}

// Only the exact text "modelscope" selects that hub; other spellings and the empty string fall
// through to Hugging Face. The two hubs differ in path as well as host: /models/ and the master
// branch against the main branch.
TEST(Plan, DownloadUrlByHub) {
  // Replacing the built-in hosts with test names proves that the URL takes its host from the
  // argument.
  Hosts hosts = Hosts::built_in();
  hosts.hugging_face = "hf.test";
  hosts.modelscope_web = "ms.test";
  const std::pair<std::string, std::string> cases[] = {
      {"modelscope", "https://ms.test/models/o/r/resolve/master/f.gguf"},
      {"ModelScope", "https://hf.test/o/r/resolve/main/f.gguf"},
      {"", "https://hf.test/o/r/resolve/main/f.gguf"},
      {"hf", "https://hf.test/o/r/resolve/main/f.gguf"},
  };
  for (const auto& [source, url] : cases)
    EXPECT_EQ((GgufFile{source, "o/r", "f.gguf", "", 0}.download_url(hosts)), url);
  EXPECT_EQ((GgufFile{"hf", "o/r", "f", "", 0}.download_url(Hosts::built_in())),
            "https://huggingface.co/o/r/resolve/main/f");
}

TEST(PlanStep, FreeFormValuesInByteOrder) {
  // An unset risk leaves its key out altogether, giving five keys here and six once it is set.
  // StepResult differs: a missing exit code is written as null.
  PlanStep step{"s1", "Title", "Get-Thing", "ok", true, std::nullopt};
  EXPECT_EQ(step.to_json().dump(),
            R"({"expect":"ok","id":"s1","needs_admin":true,"run":"Get-Thing","title":"Title"})");
  step.risk = nlohmann::json{{"level", "high"}, {"reasons", {"x"}}};
  EXPECT_EQ(step.to_json().size(), 6u);
  EXPECT_EQ(step.to_json()["risk"], *step.risk);
  EXPECT_EQ((StepResult{"s1", false, std::nullopt, "out", 1.5}.to_json().dump()),
            R"({"exit_code":null,"ok":false,"output":"out","seconds":1.5,"step_id":"s1"})");
  // The ok flag and the exit code are written independently of each other, and the whole number 2
  // comes out as 2.0 because seconds is a floating-point value.
  EXPECT_EQ((StepResult{"s1", true, -1, "", 2}.to_json().dump()),
            R"({"exit_code":-1,"ok":true,"output":"","seconds":2.0,"step_id":"s1"})");
}

}  // namespace
}  // namespace pxk
