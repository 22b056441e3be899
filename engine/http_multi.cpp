/*
 * Wraps a libcurl multi handle for a loop that calls Add once, then Perform, NextDone and Poll in
 * turn, and Remove at the end. When the handle could not be made, the calls do nothing or return
 * false.
 */
#include "http_multi.h"

#include "http_session.h"

CHttpMulti::CHttpMulti(unsigned connections) {
    EnsureCurl();
    multi = curl_multi_init();
    if (multi) {
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(connections));
    }
}

CHttpMulti::~CHttpMulti() {
    if (multi) {
        curl_multi_cleanup(multi);
    }
}

bool CHttpMulti::Add(CURL* easy) {
    return multi && curl_multi_add_handle(multi, easy) == CURLM_OK;
}

void CHttpMulti::Remove(CURL* easy) {
    if (multi) {
        curl_multi_remove_handle(multi, easy);
    }
}

void CHttpMulti::Perform() {
    int active = 0;
    if (multi) {
        curl_multi_perform(multi, &active);
    }
}

bool CHttpMulti::NextDone(CURL*& easy, CURLcode& code) {
    if (!multi) {
        return false;
    }
    int left = 0;
    // The message belongs to libcurl and may not outlast the transfer's removal, so the handle and
    // code are copied out.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
            easy = message->easy_handle;
            code = message->data.result;
            return true;
        }
    }
    return false;
}

void CHttpMulti::Poll(int timeoutMs) {
    if (multi) {
        // Unlike curl_multi_wait, this sleeps for the time-out even with no socket to watch, so
        // the caller's loop does not spin.
        curl_multi_poll(multi, nullptr, 0, timeoutMs, nullptr);
    }
}

void CHttpMulti::Wakeup() {
    if (multi) {
        curl_multi_wakeup(multi);
    }
}
