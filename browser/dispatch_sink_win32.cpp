/*
 * Subscribes a handler to a COM source's events and runs it for each one that arrives. Connect
 * finds the connection point of the event interface and keeps it with its cookie; the source then
 * calls Invoke until Disconnect gives both back. Lifetime follows the reference count, so
 * Disconnect and Invoke guard against the sink or its handler going away in the middle of a call.
 */
#include "dispatch_sink_win32.h"

#include <utility>

CDispatchSink::CDispatchSink(REFIID eventInterface, Handler eventHandler)
    : events(eventInterface), handler(std::move(eventHandler)) {}

CDispatchSink::~CDispatchSink() {
    Disconnect();
}

bool CDispatchSink::Connect(IUnknown* source) {
    // Comes before the null check, so a failed Connect leaves the sink unconnected, not tied to
    // its earlier source.
    Disconnect();
    if (!source) {
        return false;
    }
    IConnectionPointContainer* container = nullptr;
    if (FAILED(source->QueryInterface(IID_IConnectionPointContainer,
                                      reinterpret_cast<void**>(&container))) ||
        !container) {
        return false;
    }
    IConnectionPoint* found = nullptr;
    const HRESULT result = container->FindConnectionPoint(events, &found);
    container->Release();
    if (FAILED(result) || !found) {
        return false;
    }
    DWORD newCookie = 0;
    if (FAILED(found->Advise(static_cast<IDispatch*>(this), &newCookie))) {
        found->Release();
        return false;
    }
    // The reference from FindConnectionPoint is kept here; Disconnect releases it.
    point = found;
    cookie = newCookie;
    return true;
}

// Point and cookie are cleared before the calls out, so a nested Disconnect finds nothing to undo.
void CDispatchSink::Disconnect() {
    if (point) {
        // The point may hold the last other reference to this sink.
        IConnectionPoint* leaving = std::exchange(point, nullptr);
        AddRef();
        leaving->Unadvise(std::exchange(cookie, 0));
        leaving->Release();
        Release();
    }
}

HRESULT CDispatchSink::QueryInterface(REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    // Events of a dispatch interface arrive through IDispatch::Invoke, so one pointer serves all
    // three identifiers.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, events)) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CDispatchSink::AddRef() {
    return ++references;
}

ULONG CDispatchSink::Release() {
    // Copied because the member is gone once the object has deleted itself.
    const ULONG left = --references;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT CDispatchSink::GetTypeInfoCount(UINT* count) {
    if (count) {
        *count = 0;
    }
    return S_OK;
}

HRESULT CDispatchSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) {
        *info = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT CDispatchSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

HRESULT CDispatchSink::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* arguments,
                              VARIANT* result, EXCEPINFO*, UINT*) {
    if (handler) {
        // The handler may drop itself: it runs from a copy.
        const Handler current = handler;
        current(member, arguments, result);
    }
    return S_OK;
}
