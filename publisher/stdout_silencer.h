#pragma once

// While it lives, what the process writes to its standard output goes
// nowhere; the stream is restored when it goes. Only one may live at a time.
class CStdoutSilencer {
public:
    CStdoutSilencer();
    ~CStdoutSilencer();
    CStdoutSilencer(const CStdoutSilencer&) = delete;
    CStdoutSilencer& operator=(const CStdoutSilencer&) = delete;

private:
    int saved = -1;
};
