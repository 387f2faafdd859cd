// Uploads one body file many times through API::Upload with several in flight and prints the
// throughput; or, with --curl-config, asks for the same links and writes a curl config that
// PUTs the file to each of them, so curl can be timed against the same service.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "service/api.h"

namespace {

using namespace bv;

struct Args {
  std::string base, body, curlConfig;
  int count = 200;
  int parallel = 8;
};

bool parse(int argc, char** argv, Args& a) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--base")
      a.base = v;
    else if (k == "--body")
      a.body = v;
    else if (k == "--curl-config")
      a.curlConfig = v;
    else if (k == "--count")
      a.count = std::atoi(v.c_str());
    else if (k == "--parallel")
      a.parallel = std::atoi(v.c_str());
    else
      return false;
  }
  // atoi turns text that is not a number into 0, so a count such as "abc" is refused here along
  // with negative ones.
  return !a.base.empty() && !a.body.empty() && a.count > 0 && a.parallel > 0;
}

// A device token from the stand-in's /_dev/ surface; never printed.
std::string mintToken(const std::string& base) {
  HTTPClient c(jsonClientOptions());
  std::string req = "{}";
  BytesReader body(req);
  HTTPRequest r;
  r.method = "POST";
  r.url = base + "/_dev/token";
  r.headers = {{"Content-Type", "application/json"}};
  r.body = &body;
  r.bodySize = int64_t(req.size());
  r.maxAnswer = 1 << 16;
  Result<HTTPResponse> res = c.Do(Context::background(), r);
  // A failed request ends as an empty string, as does an answer without a token, so the caller has
  // one case to test.
  if (res.err || res.value.Status != 200) return "";
  std::string token;
  if (auto j = parseJSON(res.value.Body)) readField(*j, "token", token);
  return token;
}

// The index makes keys distinct within a run, while a second run for the same studio uses the same
// keys again.
std::string keyFor(const Me& me, int i) {
  return "studios/" + me.StudioID + "/bench/orig/" + std::to_string(i) + ".jpg";
}

int writeCurlConfig(const API& api, const Me& me, const Args& a, int64_t size) {
  std::ofstream out(a.curlConfig);
  // The Expect header without a value stops curl from sending its own, so it does not wait for a
  // 100 Continue before the body. write-out prints one status code for each transfer.
  out << "header = \"Content-Type: image/jpeg\"\n"
      << "header = \"Expect:\"\n"
      << "write-out = \"%{http_code}\\n\"\n";
  for (int i = 0; i < a.count; ++i) {
    Json req{{"key", keyFor(me, i)}, {"mime", "image/jpeg"}, {"size", size}};
    std::string link;
    Error err = api.post(Context::background(), "/api/device/upload-url", &req,
                         [&](const Json& j) { return readField(j, "put_url", link); });
    if (err || link.empty()) {
      std::fprintf(stderr, "upload link: %s\n", err.text().c_str());
      return 1;
    }
    // curl pairs upload-file and output with the URLs in order, so both are repeated for each
    // link.
    out << "url = \"" << link << "\"\n"
        << "upload-file = \"" << a.body << "\"\n"
        << "output = \"/dev/null\"\n";
  }
  return out ? 0 : 1;
}

int runUploads(const API& api, const Me& me, const Args& a, int64_t size) {
  std::atomic<int> next{0}, failed{0};
  std::atomic<int64_t> sent{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < a.parallel; ++w) {
    workers.emplace_back([&] {
      // Workers draw indexes from the shared counter, so each index is taken once and a fast
      // worker takes more. With 200 files and 8 workers the counter ends at 208, because each
      // worker draws one index past the end before it stops.
      for (int i; (i = next++) < a.count;) {
        Error err = api.Upload(
            Context::background(), keyFor(me, i), "image/jpeg", size,
            [&] { return openFile(a.body); }, [&](int64_t n) { sent += n; });
        if (err) {
          // Each failure is counted, but only the first is printed, whichever worker meets it.
          if (failed++ == 0) std::fprintf(stderr, "upload: %s\n", err.text().c_str());
        }
      }
    });
  }
  // The workers hold references to the locals above, so they must finish before the totals are
  // read and before this function returns.
  for (auto& t : workers) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d %lld %.3f\n", failed.load(), static_cast<long long>(sent.load()), secs);
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  if (!parse(argc, argv, a)) {
    std::fprintf(stderr,
                 "usage: upload_bench --base URL --body FILE [--count N] [--parallel N] "
                 "[--curl-config FILE]\n"
                 "prints: failures bytes seconds\n");
    return 2;
  }
  // The overload with an error code reports a missing file without throwing. The size is read once
  // and announced for each upload, so the file must not change during a run.
  std::error_code ec;
  int64_t size = int64_t(std::filesystem::file_size(a.body, ec));
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", a.body.c_str(), ec.message().c_str());
    return 1;
  }
  std::string token = mintToken(a.base);
  if (token.empty()) {
    std::fprintf(stderr, "no device token from %s/_dev/token\n", a.base.c_str());
    return 1;
  }
  auto api = NewAPI(token, a.base);
  Result<Me> me = api->Me(Context::background());
  if (me.err) {
    std::fprintf(stderr, "account: %s\n", me.err.text().c_str());
    return 1;
  }
  return a.curlConfig.empty() ? runUploads(*api, me.value, a, size)
                              : writeCurlConfig(*api, me.value, a, size);
}
