/*
 * Checks how a download command is steered to another host when huggingface.co cannot be reached.
 * source_choice_needed decides from a reachability probe whether the user has to choose, and
 * rewrite_for_source then applies the choice to the command, its environment and a note for the
 * user. The probes are passed in as callbacks, so these two are tested without a network, and the
 * callbacks also show when a probe must not run. modelscope_file_exists, which makes a real
 * request, is tested against a local fake host.
 */
#include "core/net/download_source.hpp"

#include <gtest/gtest.h>

#include "fakes/release_host.hpp"
#include "support/config.hpp"
#include "support/scoped_env.hpp"

namespace pxk::net {
namespace {

using Reach = std::vector<HostReach>;

class DownloadSourceTest : public ::testing::Test {
 protected:
  const Hosts hosts = Hosts::built_in();
};

TEST_F(DownloadSourceTest, ChoiceIsNeededOnlyWhenTheHuggingFaceHostIsUnreachable) {
  const std::string download = "curl -LO https://huggingface.co/o/r/resolve/main/m.gguf";
  struct Case {
    const char* name;
    std::string command;
    MirrorReachability probe;
    std::optional<Reach> expected;
  };
  // Just an explicit false for huggingface.co asks for a choice; a missing entry does not. Once a
  // choice is needed, hosts without an entry are listed as unreachable. The empty braces at the
  // end of the first two rows mean nullopt, not an empty list.
  const std::vector<Case> cases = {
      {"reachable, whatever the others say",
       download,
       {{"huggingface.co", true}, {"hf-mirror.com", false}, {"modelscope.cn", false}},
       {}},
      {"no entry for the host (a failed probe)", download, {}, {}},
      {"unreachable",
       download,
       {{"huggingface.co", false}, {"hf-mirror.com", true}, {"modelscope.cn", false}},
       Reach{{"huggingface.co", false}, {"hf-mirror.com", true}, {"modelscope.cn", false}}},
      {"unreachable, the others missing",
       download,
       {{"huggingface.co", false}},
       Reach{{"huggingface.co", false}, {"hf-mirror.com", false}, {"modelscope.cn", false}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(source_choice_needed(hosts, c.command, [&] { return c.probe; }), c.expected)
        << c.name;
  }
  int probes = 0;
  EXPECT_EQ(source_choice_needed(hosts, "echo hi", [&] { return ++probes, MirrorReachability{}; }),
            std::nullopt);
  EXPECT_EQ(probes, 0) << "a command without the host is never probed for";
  // A probe that throws counts as no result: the download goes ahead without a question, and the
  // exception does not reach the caller.
  const MirrorProbe failing = []() -> MirrorReachability { throw std::runtime_error("no thread"); };
  EXPECT_EQ(source_choice_needed(hosts, download, failing), std::nullopt);
}

TEST_F(DownloadSourceTest, MirrorRewritesBothSchemesAndAlwaysSetsTheEndpoint) {
  // This choice needs no file check, so the callback throws if it is called.
  const FileProbe never = [](const std::string&) -> bool { throw std::logic_error("no check"); };
  const SourceRewrite both =
      rewrite_for_source(hosts, "wget https://huggingface.co/a/b; wget http://huggingface.co/c/d",
                         DownloadSource::HfMirror, never);
  EXPECT_EQ(both.command, "wget https://hf-mirror.com/a/b; wget http://hf-mirror.com/c/d");
  using Env = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(both.environment, (Env{{"HF_ENDPOINT", "https://hf-mirror.com"}}));
  EXPECT_EQ(both.note, "按您的选择，改用 hf-mirror.com 下载");

  // A host name without a scheme is not an address to rewrite. The endpoint variable is set all
  // the same, since huggingface-cli reads its host from there.
  const SourceRewrite bare = rewrite_for_source(hosts, "huggingface-cli download huggingface.co",
                                                DownloadSource::HfMirror, never);
  EXPECT_EQ(bare.command, "huggingface-cli download huggingface.co");
  EXPECT_EQ(bare.environment, (Env{{"HF_ENDPOINT", "https://hf-mirror.com"}}));
  EXPECT_EQ(bare.note, "按您的选择，改用 hf-mirror.com 下载");

  // A command that does not mention the host stays as it is for each choice, including none.
  for (auto source :
       {std::optional<DownloadSource>{}, std::optional(DownloadSource::HuggingFace),
        std::optional(DownloadSource::HfMirror), std::optional(DownloadSource::ModelScope)}) {
    const SourceRewrite none = rewrite_for_source(hosts, "echo hi", source, never);
    EXPECT_EQ(none.command, "echo hi");
    EXPECT_TRUE(none.environment.empty());
    EXPECT_EQ(none.note, std::nullopt);
  }
  // Here the host is in the command, but no source was chosen, so there is no note either.
  EXPECT_EQ(rewrite_for_source(hosts, both.command + " https://huggingface.co/x", {}, never).note,
            std::nullopt);
}

TEST_F(DownloadSourceTest, ModelScopeReplacesOnlyTheAddressesItFinds) {
  const std::string a = "https://huggingface.co/o/r/resolve/main/a.gguf";
  const std::string b = "https://huggingface.co/o/r/resolve/main/b.gguf";
  // Address a appears twice, yet the callback is expected to see it once.
  const std::string command = "curl -o a " + a + " && curl -o b " + b + " && echo " + a;
  std::vector<std::string> checked;
  const SourceRewrite one =
      rewrite_for_source(hosts, command, DownloadSource::ModelScope, [&](const std::string& url) {
        checked.push_back(url);
        // Just b is found. The expected command has b replaced and a left alone in both places.
        return url.ends_with("b.gguf");
      });
  // The mapping puts /models in front of the path and turns the branch main into master.
  EXPECT_EQ(checked,
            (std::vector<std::string>{"https://modelscope.cn/models/o/r/resolve/master/a.gguf",
                                      "https://modelscope.cn/models/o/r/resolve/master/b.gguf"}));
  EXPECT_EQ(one.command,
            "curl -o a " + a +
                " && curl -o b https://modelscope.cn/models/o/r/resolve/master/b.gguf && echo " +
                a);
  EXPECT_EQ(one.note, "按您的选择，改用魔搭（modelscope.cn）下载");
  EXPECT_TRUE(one.environment.empty());

  const SourceRewrite none = rewrite_for_source(hosts, command, DownloadSource::ModelScope,
                                                [](const std::string&) { return false; });
  // The command is unchanged, but the user still gets a note saying that nothing was found.
  EXPECT_EQ(none.command, command);
  EXPECT_EQ(none.note, "魔搭上没找到同名文件，按原地址执行");

  checked.clear();
  // The first text merely starts with the host's name, and the second address names a repository
  // without a file. The callback would answer yes, so a wrongly matched address would show both in
  // the list and in the note.
  const SourceRewrite bare =
      rewrite_for_source(hosts, "pip install huggingface.co-tools https://huggingface.co/o/r",
                         DownloadSource::ModelScope,
                         [&](const std::string& url) { return checked.push_back(url), true; });
  EXPECT_TRUE(checked.empty()) << "no full file address, nothing to check";
  EXPECT_EQ(bare.note, "魔搭上没找到同名文件，按原地址执行");
}

TEST_F(DownloadSourceTest, ModelScopeCheckIsOneHeadRequestWanting2xx) {
  testing::TempDir dir;
  const Context context = testing::test_context(testing::test_config(dir.path() / "home"));
  // Declared outside the block because the address is used again after the host has been
  // destroyed.
  std::string gone;
  {
    fakes::ReleaseHost host;
    host.add_file("/models/o/r/resolve/master/a.gguf", "weights");
    gone = host.url("/models/o/r/resolve/master/a.gguf");
    EXPECT_TRUE(modelscope_file_exists(context, gone));
    EXPECT_FALSE(modelscope_file_exists(context, host.url("/models/o/r/resolve/master/b.gguf")));
    const auto seen = host.requests();
    // Two checks, two requests: no GET follows a HEAD, whether the file is there or not.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "HEAD");
  }
  // A failed connection is answered with false, like a missing file, and not with an exception.
  EXPECT_FALSE(modelscope_file_exists(context, gone)) << "no server there any more";
}

}  // namespace
}  // namespace pxk::net
