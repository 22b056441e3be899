/*
 * Builds httplib handlers that serve byte ranges, and the deliberately odd answers that tests
 * script. A request passes onRequest, then the range check, then the answer hook, and only then
 * reaches the honest reply from AnswerPart. That reply goes out through AnswerRaw, which hooks can
 * also use to send a body that does not fit the range.
 */
#include "range_handler.h"

#include "range_header.h"

#include <algorithm>
#include <memory>
#include <utility>

httplib::Server::Handler RangeHandler(uint64_t size, RangeBytes bytes, RangeHooks hooks) {
    return [size, bytes = std::move(bytes), hooks = std::move(hooks)](
               const httplib::Request& request, httplib::Response& response) {
        if (hooks.onRequest) {
            hooks.onRequest(request);
        }
        uint64_t first = 0;
        uint64_t last = 0;
        // An empty file always ends here, since first >= 0 holds; so size - 1 below cannot wrap
        // around.
        if (!ParseRange(request.get_header_value("Range"), first, last) || first >= size) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        if (hooks.answer && hooks.answer(first, last, response)) {
            return;
        }
        // For size 100 and "bytes=90-149", last is cut to 99 and 99 - 90 + 1 = 10 bytes are asked
        // for.
        AnswerPart(response, size, first, bytes(first, std::min(last, size - 1) - first + 1));
    };
}

httplib::Server::Handler RangeHandler(std::string content, RangeHooks hooks) {
    // Handlers are copyable, so the content is shared: copies of the lambda point to one string.
    auto file = std::make_shared<const std::string>(std::move(content));
    return RangeHandler(
        file->size(),
        [file](uint64_t first, uint64_t length) { return file->substr(first, length); },
        std::move(hooks));
}

void AnswerRaw(httplib::Response& response, int status, std::string body) {
    response.status = status;
    response.set_chunked_content_provider(
        "application/octet-stream",
        [body = std::move(body)](size_t offset, httplib::DataSink& sink) {
            // httplib calls again with the offset advanced by what was written; the call that
            // finds nothing left ends the body. An empty body ends on the first call.
            if (offset < body.size()) {
                sink.write(body.data() + offset, body.size() - offset);
            } else {
                sink.done();
            }
            return true;
        });
}

void AnswerBrokenOff(httplib::Response& response, int status) {
    response.status = status;
    response.set_content_provider(10000, "text/plain",
                                  [](size_t offset, size_t, httplib::DataSink& sink) {
                                      // The second call comes with offset 6, and returning false
                                      // makes httplib drop the connection 9994 bytes short.
                                      if (offset > 0) {
                                          return false;
                                      }
                                      sink.write("<html>", 6);
                                      return true;
                                  });
}

void AnswerPart(httplib::Response& response, uint64_t size, uint64_t first, std::string body) {
    // Both offsets are inclusive: first 90 with 10 bytes of size 100 gives "bytes 90-99/100". The
    // body needs at least one byte.
    response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                             std::to_string(first + body.size() - 1) + "/" +
                                             std::to_string(size));
    AnswerRaw(response, 206, std::move(body));
}
