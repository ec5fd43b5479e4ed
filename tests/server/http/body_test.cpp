/*
 * Checks how a request body is taken in: which content types count as JSON, how much is read, and
 * how a failure turns into a status and a plain text. The status tells the stages apart: 415 for
 * the header, before a byte is read; 413 for a body over the limit; 400 for one that breaks off or
 * is not JSON; 422 for valid JSON of the wrong shape. Failures travel as a BodyRejection, which
 * holds status and text and builds the response.
 */
#include "server/http/body.hpp"

#include <gtest/gtest.h>

#include "server/http/test_request.hpp"

namespace pxk::server::http {
namespace {

using testing::make_request;

// A record shaped like the request bodies: one required text.
struct Named {
  std::string name;
  // Built on the first call and kept for the later ones, so the returned reference stays valid.
  static const json::Schema<Named>& json_schema() {
    static const json::Schema<Named> s("Named", {json::required("name", &Named::name)});
    return s;
  }
};

TEST(JsonContentType, AcceptsApplicationJsonAndItsSuffixOnly) {
  struct Case {
    std::optional<std::string> value;
    bool json;
  };
  // Case and parameters do not matter, and a +json suffix counts if a name stands before the plus:
  // problem+json passes, a bare +json does not. A missing header is refused just like an empty
  // one.
  const Case cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON", true},
      {"application/problem+json", true},
      {"application/json ;charset=utf-8", true},
      {std::nullopt, false},
      {"", false},
      {"text/plain", false},
      {"text/json", false},
      {"application/+json", false},
      {"application/jsonx", false},
      {"application/json\x80", false},
      {"application /json", false},
      {"json", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_json_content_type(c.value), c.json) << c.value.value_or("(none)");
  }
}

TEST(ReadBody, TakesTwoMebibytesAndRefusesOneByteMore) {
  for (const size_t size : {kBodyLimit, kBodyLimit + 1}) {
    auto request = make_request("POST", "/", {}, std::string(size, 'x'));
    if (size == kBodyLimit) {
      EXPECT_EQ(read_body(*request).size(), kBodyLimit);
    } else {
      try {
        read_body(*request);
        // Reached when nothing was thrown; without this line a read that wrongly succeeds would go
        // unnoticed.
        ADD_FAILURE() << "an over-long body was taken";
      } catch (const BodyRejection& e) {
        EXPECT_EQ(e.status(), 413);
        EXPECT_EQ(e.text(), "Failed to buffer the request body: length limit exceeded");
      }
    }
  }
}

TEST(ReadBody, ABrokenConnectionIsABodyNotReceived) {
  // The body source breaks after a few bytes. The 400 expected below keeps a lost connection apart
  // from the 413 for size.
  Request request("POST", "/", {}, {}, {},
                  std::make_unique<testing::TextBody>("{\"na", /*broken=*/true), nullptr);
  try {
    read_body(request);
    ADD_FAILURE() << "a broken body was taken";
  } catch (const BodyRejection& e) {
    EXPECT_EQ(e.status(), 400);
    EXPECT_EQ(e.text(), "Failed to buffer the request body: connection reset by peer");
  }
}

TEST(ReadJsonBody, RefusesWithTheStatusAndTextOfWhatWasWrong) {
  const std::string json = "application/json";
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    int status;  // 0: read
    std::string text;
  };
  // Columns count from 1 and point at the offending character: {"name":"a"} is 12 long, so after a
  // space the x stands at 14, and a form feed, which is no JSON whitespace, at 13. An empty body
  // gives column 0.
  const Case cases[] = {
      {json, R"({"name":"a"})", 0, ""},
      {"application/json; charset=utf-8", "{\"name\":\"a\"} \r\n\t", 0, ""},
      {std::nullopt, R"({"name":"a"})", 415,
       "Expected request with `Content-Type: application/json`"},
      {"text/plain", R"({"name":"a"})", 415,
       "Expected request with `Content-Type: application/json`"},
      {json, "", 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {json, R"({"name":"a"} x)", 400,
       "Failed to parse the request body as JSON: trailing characters at line 1 column 14"},
      {json, "{\"name\":\"a\"}\f", 400,
       "Failed to parse the request body as JSON: trailing characters at line 1 column 13"},
      {json, R"({"name":tru})", 400,
       "Failed to parse the request body as JSON: name: expected ident at line 1 column 12"},
      {json, "{}", 422,
       "Failed to deserialize the JSON body into the target type: missing field `name` at line 1 "
       "column 2"},
      {json, R"({"name":5})", 422,
       "Failed to deserialize the JSON body into the target type: name: invalid type: integer "
       "`5`, expected a string at line 1 column 9"},
  };
  for (const Case& c : cases) {
    Headers headers;
    // A row without a content type sends no such header at all, which differs from sending an
    // empty one.
    if (c.content_type) headers.emplace_back("Content-Type", *c.content_type);
    size_t delivered = 0;
    auto request = make_request("POST", "/", headers, c.body, &delivered);
    try {
      const Named n = read_json_body<Named>(*request);
      // Getting here means the body was read, so a row that expects a refusal fails on its
      // non-zero status.
      EXPECT_EQ(c.status, 0) << c.body;
      EXPECT_EQ(n.name, "a");
    } catch (const BodyRejection& e) {
      EXPECT_EQ(e.status(), c.status) << c.body;
      EXPECT_EQ(e.text(), c.text) << c.body;
      const Response r = e.response();
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
      EXPECT_EQ(r.body, c.text);
      if (c.status == 415) {
        EXPECT_EQ(delivered, 0u) << "the body is not read";
      }
    }
  }
}

}  // namespace
}  // namespace pxk::server::http
