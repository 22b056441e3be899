#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <string>

// The bytes of a file from first, length of them (fewer at its end).
using RangeBytes = std::function<std::string(uint64_t first, uint64_t length)>;

// What a test scripts in a range handler.
struct RangeHooks {
    // Sees every request, before its range is looked at.
    std::function<void(const httplib::Request& request)> onRequest;
    // Answers the range from first to last (inclusive, as requested) itself
    // and returns true, or returns false to leave it the honest answer.
    std::function<bool(uint64_t first, uint64_t last, httplib::Response& response)> answer;
};

// The one handler of range requests for the tests' scripted servers: it
// serves a file of size bytes. A request whose Range header is not one closed
// range that begins inside the file gets a 416 naming the file's size; every
// other one goes to the hooks and, unless they answered it, gets an honest 206
// of the range (cut at the file's end).
httplib::Server::Handler RangeHandler(uint64_t size, RangeBytes bytes, RangeHooks hooks = {});
// The same for a file of content.
httplib::Server::Handler RangeHandler(std::string content, RangeHooks hooks = {});

// Answers with status and exactly body, sent chunked so that the server never
// cuts it to the requested range.
void AnswerRaw(httplib::Response& response, int status, std::string body);
// Answers with status and a length of 10000, then breaks off after "<html>".
void AnswerBrokenOff(httplib::Response& response, int status);
// A 206 whose Content-Range gives body as the part of a file of size bytes
// that begins at first; the body is sent chunked, so that the server never
// cuts it to the requested range.
void AnswerPart(httplib::Response& response, uint64_t size, uint64_t first, std::string body);
