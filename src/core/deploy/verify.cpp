/*
 * Polls a freshly started model server until it answers, then sends it one fixed chat request and
 * reduces the JSON answer to a ChatReply. wait_ready treats a failed request as "not ready yet"
 * and gives up by the context's clock, while test_chat sends once and turns a bad status or an
 * answer without text into an Error. The two share no state, but the wait belongs first, because
 * test_chat does not try a refused connection again.
 */
#include "core/deploy/verify.hpp"

#include <algorithm>

#include "common/error.hpp"
#include "common/json/record.hpp"
#include "common/text.hpp"
#include "core/net/clients.hpp"
#include "core/net/http_status.hpp"

namespace pxk::deploy {

const json::Schema<ChatReply>& ChatReply::json_schema() {
  static const json::Schema<ChatReply> s(
      "ChatReply",
      {
          json::required("reply", &ChatReply::reply),
          json::required("completion_tokens", &ChatReply::completion_tokens),
          json::required("seconds", &ChatReply::seconds),
          json::optional("tokens_per_second", &ChatReply::tokens_per_second, json::Write::always),
      });
  return s;
}

nlohmann::ordered_json ChatReply::to_ordered_json() const { return json::to_ordered_json(*this); }

nlohmann::json ChatReply::to_json() const { return json::to_sorted_json(*this); }

namespace verify {

void wait_ready(const Context& ctx, std::string_view url, const std::optional<std::string>& key,
                std::chrono::seconds timeout, const StartedWatch& watch) {
  Clock& clock = ctx.clock();
  net::Request request;
  request.url = std::string(url);
  request.stop = ctx.stop();
  if (key && !key->empty()) request.headers.push_back({"Authorization", "Bearer " + *key});
  // The body of a ready answer is of no interest; stop before reading it.
  struct Ready {};
  // Ready is not an Error, so it leaves send from inside the callback and lands in its own handler
  // below. Other statuses do not throw here; send returns them as ordinary responses and the loop
  // goes on.
  request.on_head = [](const net::ResponseHead& head) {
    if (head.status >= 200 && head.status <= 299) throw Ready{};
  };

  const auto start = clock.now();
  while (true) {
    // With a timeout of 60 s and 58.5 s gone, 1.5 s is left, so the next request gets 1500 ms
    // instead of the 3 s of kRequestLimit. A rest below one millisecond is rounded up to 1 ms, not
    // down to 0.
    const auto left = timeout - (clock.now() - start);
    if (left <= Clock::Duration::zero()) {
      throw Error(std::to_string(timeout.count()) + " 秒内服务未就绪：" + std::string(url));
    }
    // Runs outside the try, so what it throws reaches the caller instead of being retried like a
    // failed request.
    if (watch.before_attempt) watch.before_attempt();
    // No attempt outlives the deadline: a server that accepts and never answers cannot hold the
    // wait past it.
    const auto limit = std::max(std::chrono::milliseconds(1),
                                std::min<std::chrono::milliseconds>(
                                    kRequestLimit,
                                    std::chrono::ceil<std::chrono::milliseconds>(left)));
    bool answered = false;
    try {
      const auto response = net::local_client(limit).send(request);
      answered = response.status >= 200 && response.status <= 299;
    } catch (const Ready&) {
      answered = true;
    } catch (const Error&) {
      // A refused connection or a timed-out request only means another round; after a stop request
      // the same error ends the wait.
      if (ctx.stop().stop_requested()) throw;
    }
    // An answer that counts returns before the deadline is looked at again, while a rejected one
    // pauses and is retried like a failure.
    if (answered && (!watch.answer_counts || watch.answer_counts())) return;
    if (!clock.sleep_for(kPollEvery, ctx.stop())) throw Error::cancelled();
  }
}

ChatReply test_chat(const Context& ctx, std::string_view base_url, std::string_view model) {
  const net::HttpClient client = net::local_client(kChatLimit);
  const nlohmann::json body = {
      {"chat_template_kwargs", {{"enable_thinking", false}}},
      {"max_tokens", 128},
      {"messages",
       nlohmann::json::array({{{"content", "用一句话介绍你自己。"}, {"role", "user"}}})},
      {"model", std::string(model)},
      {"temperature", 0.2},
  };
  net::Request request;
  request.method = "POST";
  request.url = std::string(base_url) + "/chat/completions";
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json::compact(body);
  request.stop = ctx.stop();

  const auto started = std::chrono::steady_clock::now();
  const net::Response response = client.send(request);
  nlohmann::json answer;
  try {
    // Parsing comes before the status check because the error text quotes the parsed answer; a
    // body that is not JSON therefore reports the reader's error whatever its status.
    answer = json::read_value(response.body);
  } catch (const json::ReadError& e) {
    throw Error(e.text());
  }
  if (response.status < 200 || response.status > 299) {
    throw Error("推理请求失败 HTTP " + net::status_text(response.status) + "：" + json::compact(answer));
  }
  ChatReply out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // A view into a string owned by `answer`, which must stay alive and unchanged until the copy
  // into out.reply.
  std::string_view reply;
  // operator[] on a mutable JSON value inserts a missing key and throws on a wrong type, so each
  // access here and below is preceded by its type and key checks.
  const auto* choices =
      answer.is_object() && answer.contains("choices") ? &answer["choices"] : nullptr;
  if (choices && choices->is_array() && !choices->empty()) {
    const auto& first = (*choices)[0];
    if (first.is_object() && first.contains("message")) {
      const auto& message = first["message"];
      const auto text_of = [&](const char* key) -> const std::string* {
        if (!message.is_object() || !message.contains(key) || !message[key].is_string()) {
          return nullptr;
        }
        return &message[key].get_ref<const std::string&>();
      };
      // Blank or missing content falls back to reasoning_content, so a server that put its whole
      // text there still passes the test.
      if (const auto* content = text_of("content"); content && !text::is_blank(*content)) {
        reply = *content;
      } else if (const auto* reasoning = text_of("reasoning_content")) {
        reply = *reasoning;
      }
    }
  }
  out.reply = std::string(text::trim(reply));
  if (out.reply.empty()) throw Error("推理返回为空：" + json::compact(answer));

  if (answer.is_object() && answer.contains("usage")) {
    const auto& usage = answer["usage"];
    // A negative count would wrap to a huge number in uint64_t; it is ignored and
    // completion_tokens stays 0.
    if (usage.is_object() && usage.contains("completion_tokens") &&
        usage["completion_tokens"].is_number_integer() && usage["completion_tokens"] >= 0) {
      out.completion_tokens = usage["completion_tokens"].get<uint64_t>();
    }
  }
  if (answer.is_object() && answer.contains("timings")) {
    const auto& timings = answer["timings"];
    if (timings.is_object() && timings.contains("predicted_per_second") &&
        timings["predicted_per_second"].is_number()) {
      out.tokens_per_second = timings["predicted_per_second"].get<double>();
    }
  }
  return out;
}

}  // namespace verify
}  // namespace pxk::deploy
