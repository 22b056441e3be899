#pragma once

// A platform window as the program passes it around: an opaque token that the
// window backend made and only it interprets; null for no window. A handle of
// a window that is gone names nothing, and operations on it do nothing.
using WindowHandle = void*;

// Any other pointer would turn into a handle unnoticed (a widget, say); the
// functions that take handles also declare a deleted template for pointers,
// which such a call chooses instead.
