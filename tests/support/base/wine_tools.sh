# Sourced by the wine tests: without WINEPREFIX (scripts/test-windows.sh sets
# it) the test is skipped with exit code 77; else wine and wineserver name
# the emulator and its server.
if [ -z "${WINEPREFIX:-}" ]; then
    echo "SKIP: no WINEPREFIX (run scripts/test-windows.sh)"
    exit 77
fi
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
