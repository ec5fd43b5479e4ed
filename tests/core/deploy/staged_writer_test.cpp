#include "core/deploy/staged_writer.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "common/error.hpp"

namespace pxk::deploy::download {
namespace {

constexpr size_t kBuffer = StagedWriter::kBuffer;

std::string pattern(size_t n) {
  std::string data(n, '\0');
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 131 + (i >> 12));
  return data;
}

std::string error_text(const std::exception_ptr& e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const Error& error) {
    return error.joined();
  }
  return "";
}

// What the writer thread wrote, as one text.
struct Written {
  std::mutex mu;
  std::string bytes;
  int calls = 0;
  StagedWriter::Output output() {
    return [this](std::string_view b) {
      std::lock_guard lock(mu);
      ++calls;
      bytes.append(b);
    };
  }
};

TEST(StagedWriter, EveryByteReachesTheOutputAndTheDigestInOrderForAnyFeeding) {
  const std::string data = pattern((StagedWriter::kBuffers + 1) * kBuffer + 3);  // > the ring
  for (size_t piece : {size_t{1}, size_t{4096}, kBuffer, kBuffer + 1}) {
    Written written;
    Sha256 digest;
    {
      StagedWriter writer(written.output(), digest);
      for (size_t at = 0; at < data.size(); at += piece) {
        writer.add(std::string_view(data).substr(at, piece));
      }
      EXPECT_EQ(writer.settle(), nullptr);
    }
    EXPECT_TRUE(written.bytes == data) << piece;
    EXPECT_EQ(digest.finish_hex(), Sha256::hex_of(data)) << piece;
  }

  // Settling is not the end: what is added afterwards follows; an empty stream writes nothing.
  Written written;
  Sha256 digest;
  {
    StagedWriter writer(written.output(), digest);
    EXPECT_EQ(writer.settle(), nullptr);
    writer.add("abc");
    EXPECT_EQ(writer.settle(), nullptr);
    EXPECT_EQ(written.bytes, "abc");
    writer.add("def");
  }
  EXPECT_EQ(written.bytes, "abcdef");
  EXPECT_EQ(digest.finish_hex(), Sha256::hex_of("abcdef"));
  EXPECT_EQ(written.calls, 2);
}

TEST(StagedWriter, AFailedWriteStopsTheOutputAndIsThrownToTheReceiver) {
  const std::string data = pattern(5 * kBuffer);
  Written written;
  Sha256 digest;
  StagedWriter writer(
      [&, inner = written.output()](std::string_view b) {
        if (written.calls == 2) {
          ++written.calls;
          throw Error("No space left on device (os error 28)");
        }
        inner(b);
      },
      digest);
  std::string thrown;
  try {
    for (size_t at = 0; at < data.size(); at += 4096) {
      writer.add(std::string_view(data).substr(at, 4096));
    }
  } catch (const Error& e) {
    thrown = e.joined();  // the receiver may or may not be told before it is done
  }
  EXPECT_EQ(error_text(writer.settle()), "No space left on device (os error 28)");
  EXPECT_TRUE(thrown.empty() || thrown == "No space left on device (os error 28)") << thrown;
  try {
    writer.add("more");
    ADD_FAILURE() << "a failed writer took more bytes";
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(), "No space left on device (os error 28)");
  }
  // The buffers after the failed one never reached the output.
  EXPECT_EQ(written.calls, 3);
  EXPECT_TRUE(written.bytes == data.substr(0, 2 * kBuffer));
}

TEST(StagedWriter, AWriterThatIsBehindHoldsNothingUpUntilTheRingIsFullAndLosesNothing) {
  const std::string data = pattern(StagedWriter::kBuffers * kBuffer);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  Written written;
  Sha256 digest;
  StagedWriter writer(
      [&, inner = written.output()](std::string_view b) {
        opened.wait();
        inner(b);
      },
      digest);
  // The writer is stuck on the first buffer, yet every buffer of the ring can be filled.
  for (size_t at = 0; at < data.size(); at += 16384) {
    writer.add(std::string_view(data).substr(at, 16384));
  }
  EXPECT_EQ(written.calls, 0);
  // The transfer ends (cancelled, say) while every buffer still waits for the writer.
  std::thread open([&] { gate.set_value(); });
  EXPECT_EQ(writer.settle(), nullptr);
  open.join();
  EXPECT_TRUE(written.bytes == data);
  EXPECT_EQ(digest.finish_hex(), Sha256::hex_of(data));
}

}  // namespace
}  // namespace pxk::deploy::download
