// A library that does nothing: the search test only asks whether it loads.
extern "C" __declspec(dllexport) int KorvathProbe() {
    return 7;
}
