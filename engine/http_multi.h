#pragma once

#include <curl/curl.h>

// One libcurl multi handle driven from the worker thread: transfers are added
// and removed by their easy handles, and a wait ends early on activity of any
// of them or on Wakeup.
class CHttpMulti {
public:
    // connections: the most connections to one host; transfers to an HTTP/2
    // server share one connection.
    explicit CHttpMulti(unsigned connections);
    // Every easy handle must have been removed before.
    ~CHttpMulti();
    CHttpMulti(const CHttpMulti&) = delete;
    CHttpMulti& operator=(const CHttpMulti&) = delete;

    bool Valid() const { return multi != nullptr; }

    bool Add(CURL* easy);
    void Remove(CURL* easy);
    // Lets libcurl move every transfer on as far as it can without waiting.
    void Perform();
    // The next transfer that finished since the last Perform: true with its
    // handle and code; it stays added until removed.
    bool NextDone(CURL*& easy, CURLcode& code);
    // Waits up to timeoutMs for activity or a Wakeup.
    void Poll(int timeoutMs);
    // Ends the current or the next Poll early; callable from any thread.
    void Wakeup();

private:
    CURLM* multi = nullptr;
};
