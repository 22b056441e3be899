/*
 * Keeps one table of the reply faults, so that tests looping over the rows and ReplyFaultName use
 * the same names.
 */
#include "reply_fault.h"

const std::vector<ReplyFaultRow>& ReplyFaultRows() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A new fault needs its row here, in the order of the enum.
    static const std::vector<ReplyFaultRow> rows = {
        {ReplyFault::Shifted, "shifted", true},
        {ReplyFault::Extra, "extra", true},
        {ReplyFault::Short, "short", true},
        {ReplyFault::Flipped, "flipped", true},
        {ReplyFault::Html200, "HTML with 200", true},
        {ReplyFault::Status416, "416", true},
        {ReplyFault::Status503, "503", true},
        {ReplyFault::RedirectLoop, "redirect loop", true},
        {ReplyFault::RedirectToFile, "redirect to file://", true},
        {ReplyFault::DroppedMidBody, "dropped mid-body", true},
        {ReplyFault::HeadersThenSilence, "headers then silence", false},
        {ReplyFault::TwoBytesPerSecond, "2 B/s", false},
        {ReplyFault::EndlessBody, "endless body", true},
        {ReplyFault::HugeContentLength, "Content-Length 10^12", true},
        {ReplyFault::Gzip, "gzip", true},
    };
    return rows;
}

const char* ReplyFaultName(ReplyFault fault) {
    for (const ReplyFaultRow& row : ReplyFaultRows()) {
        if (row.fault == fault) {
            return row.name;
        }
    }
    // ReplyFault::None has no row and ends up here, as would a fault that was not given one.
    return "none";
}
