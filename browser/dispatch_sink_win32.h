#pragma once

#include <windows.h>

#include <oaidl.h>
#include <ocidl.h>

#include <functional>

// COM interfaces have no virtual destructors: their objects end themselves
// on their last Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Receives the events of one dispatch event interface from a source's
// connection point and hands each to its handler: the event's identifier, its
// arguments (last first, as dispatch passes them) and the answer to fill.
// Reference counted; whoever makes one holds its first reference.
class CDispatchSink final : public IDispatch {
public:
    using Handler = std::function<void(DISPID event, DISPPARAMS* arguments, VARIANT* result)>;

    CDispatchSink(REFIID events, Handler handler);
    CDispatchSink(const CDispatchSink&) = delete;
    CDispatchSink& operator=(const CDispatchSink&) = delete;

    // Connects to source's connection point of the event interface, after
    // leaving any earlier source. False when source has no such point.
    bool Connect(IUnknown* source);
    void Disconnect();
    bool Connected() const { return point != nullptr; }
    // Events that still arrive after this do nothing.
    void DropHandler() { handler = nullptr; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID locale, WORD flags,
                                     DISPPARAMS* arguments, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argumentError) override;

private:
    ~CDispatchSink();

    IID events;
    Handler handler;
    ULONG references = 1;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
};
#pragma GCC diagnostic pop
