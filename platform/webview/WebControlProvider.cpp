/*
 * Lets a vortal control use a CWebView as its browser. The installed provider makes one
 * WebControlBrowser per request; the control drives it through IBrowser, and the view's callbacks
 * go back to the control as WebReport events, most with a reference-counted record.
 * RegisterWebName reaches the same object through the control, by its second interface. The
 * browser holds a bare pointer to its control, which Close or EndPage clears; from then on nothing
 * is reported to the control and Navigate fails.
 */
#include "platform/webview/WebControlProvider.h"

#include <cmath>
#include <cstring>
#include <string>

#include "platform/Text.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Widgets.h"

namespace zx::webview {

namespace {

// Counts for the event records, which live as long as a handler keeps them.
template <class Interface>
class Counted : public Interface {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == Id()) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Virtual because Release deletes through this base, and the records' own strings and values
  // must be destroyed too.
  virtual ~Counted() = default;
  virtual const IID& Id() const = 0;

 private:
  // Starts at one for the creator, who owes one Release. The count is a plain integer, so
  // references must be taken and dropped on one thread.
  uint32_t refs_ = 1;
};

class ScriptCallRecord final : public Counted<IWebScriptCall> {
 public:
  // Keeps its own copy of the call, since a handler may hold the record after the view's callback
  // has returned.
  explicit ScriptCallRecord(PageCall call) : call_(std::move(call)) {}
  const PageCall& Call() override { return call_; }
  int32_t Flags() override { return kWebCallMethod; }
  PageValue& Result() override { return result_; }

 private:
  const IID& Id() const override { return IID_WebScriptCall; }
  PageCall call_;
  PageValue result_;
};

class NavigationRecord final : public Counted<IWebNavigation> {
 public:
  NavigationRecord(std::wstring address, int32_t status, bool gone)
      : address_(std::move(address)), status_(status), gone_(gone) {}
  // The pointer is good only while the caller holds the record.
  const wchar_t* Address() override { return address_.c_str(); }
  int32_t Status() override { return status_; }
  bool Gone() override { return gone_; }

 private:
  const IID& Id() const override { return IID_WebNavigation; }
  std::wstring address_;
  int32_t status_;
  bool gone_;
};

// Sends the event with a record the handlers may keep.
template <class Record>
void Report(vortal::Control* control, uint32_t id, Record* record) {
  // A handler that wants the record later must add its own reference during this call; the
  // creator's is dropped right after, which destroys a record nobody kept.
  control->WebReport(id, record);
  record->Release();
}

class WebControlBrowser final : public vortal::IBrowser, public IWebControlBrowser {
 public:
  explicit WebControlBrowser(vortal::Control* control) : control_(control) {
    view_.CreateInControl(control, [this](int status) { OnLoadEnd(status, false); });
    view_.SetCallHandler([this](const PageCall& call) {
      if (!control_) return;
      Report(control_, vortal::kEvWebScriptCall, new ScriptCallRecord(call));
    });
    // A lost page takes the same path as a finished load, told apart by the gone flag, with status
    // 0.
    view_.SetGoneHandler([this] { OnLoadEnd(0, true); });
    view_.SetTitleHandler([this] {
      if (events_) events_->OnBrowserEvent(kDispTitleChange);
    });
    // Ready from the loop, once the caller that made the browser returned;
    // the task goes with the view.
    view_.Later([this] {
      if (control_) control_->WebReport(vortal::kEvWebReady, nullptr);
    });
  }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The two interfaces lie at different addresses in the object, so each id needs its own cast.
    // IUnknown is answered from the IBrowser side whichever interface is asked, which keeps
    // identity comparisons valid.
    if (iid == IID_IUnknown) *object = static_cast<vortal::IBrowser*>(this);
    else if (iid == IID_WebControlBrowser) *object = static_cast<IWebControlBrowser*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // ---- vortal::IBrowser ----
  HRESULT Navigate(const wchar_t* url, uint32_t, const void* postData, size_t size) override {
    if (!control_ || !url) return E_FAIL;
    view_.SetAddress(url);
    // Set on every navigation, empty when there is no body, so that an earlier body is not left in
    // place. The size is passed along because the data may contain zero bytes.
    view_.SetPostData(postData && size ? std::string(static_cast<const char*>(postData), size) : std::string());
    view_.Navigate();
    return S_OK;
  }
  void SetEventSink(IUnknown* sink) override {
    // The old sink is released and cleared first, so a null sink detaches. The reference gained
    // from QueryInterface is held until the next change, Close or destruction.
    if (events_) events_->Release();
    events_ = nullptr;
    if (sink) sink->QueryInterface(IID_WebBrowserEvents, reinterpret_cast<void**>(&events_));
  }
  void RegisterName(const wchar_t* name) override {
    if (name) view_.DeclareName(WideToUtf8(name), 'n', std::string());
  }
  // The engine's option, switch and forwarded call have no meaning for this browser.
  void SetOption(int32_t) override {}
  void SetSwitch(bool) override {}
  intptr_t Forward(intptr_t, intptr_t, intptr_t) override { return 0; }
  HRESULT GetBrowserInterface(const IID& iid, void** object) override {
    if (iid != IID_WebControlBrowser) {
      if (object) *object = nullptr;
      return E_NOINTERFACE;
    }
    return QueryInterface(iid, object);
  }
  void Close() override {
    // Cleared before the view is destroyed, so a callback during the teardown finds no control and
    // returns. The object itself lives on until its last Release.
    control_ = nullptr;
    SetEventSink(nullptr);
    view_.Destroy();
  }

  // ---- IWebControlBrowser ----
  void SetReadValue(const wchar_t* name, const PageValue& value) override {
    if (!name) return;
    switch (value.kind) {
      case PageValue::Kind::Boolean:
        view_.DeclareName(WideToUtf8(name), 'b', value.number ? "1" : "0");
        break;
      case PageValue::Kind::Text:
        view_.DeclareName(WideToUtf8(name), 's', WideToUtf8(value.text));
        break;
      case PageValue::Kind::Number:
        // A number is declared under the same letter as text, in the form std::to_string gives it.
        view_.DeclareName(WideToUtf8(name), 's', std::to_string(value.number));
        break;
      case PageValue::Kind::None:
        view_.DeclareName(WideToUtf8(name), 'n', std::string());
        break;
    }
  }
  // Rounds rather than truncates: 0.29 * 100 comes to just under 29 in binary floating point and
  // would read back as 28.
  int32_t GetOpticalZoom() override { return static_cast<int32_t>(std::lround(view_.Zoom() * 100)); }
  HRESULT SetOpticalZoom(int32_t percent) override {
    // Both ends are allowed, giving factors 0.1 to 10; outside them the zoom is left as it was.
    if (percent < 10 || percent > 1000) return E_FAIL;
    view_.SetZoom(percent / 100.0);
    return S_OK;
  }
  void EndPage() override {
    // Unlike Close, this leaves the event sink attached; the destructor releases it if nothing
    // else does.
    control_ = nullptr;
    view_.Destroy();
  }

 private:
  ~WebControlBrowser() {
    if (events_) events_->Release();
  }

  void OnLoadEnd(int status, bool gone) {
    if (!control_) return;
    // Without this reference, a handler dropping the last one would delete the object before
    // control_ is read again below.
    Ref keep(this);
    vortal::Control* control = control_;
    Report(control, vortal::kEvWebNavigateComplete, new NavigationRecord(view_.Address(), status, gone));
    // The first event's handler may have closed the browser, so control_ is tested again. A fresh
    // record is sent because the first may have been kept.
    if (control_) Report(control, vortal::kEvWebDocumentComplete, new NavigationRecord(view_.Address(), status, gone));
  }

  // Holds the browser while a handler it calls may close the control.
  struct Ref {
    explicit Ref(WebControlBrowser* b) : b(b) { b->AddRef(); }
    ~Ref() { b->Release(); }
    WebControlBrowser* b;
  };

  uint32_t refs_ = 1;
  vortal::Control* control_;  // not referenced: the control owns the browser
  CWebView view_;
  IWebBrowserEvents* events_ = nullptr;
};

class Provider final : public vortal::IBrowserProvider {
 public:
  vortal::IBrowser* CreateBrowser(vortal::Control* web) override { return new WebControlBrowser(web); }
};

}  // namespace

void InstallWebControlProvider() {
  // Static, so the registered pointer stays valid after this returns, and a repeated call
  // registers the same provider.
  static Provider provider;
  vortal::SetBrowserProvider(&provider);
}

void RegisterWebName(vortal::Control* web, const wchar_t* name, const PageValue& readValue) {
  if (!web || !name) return;
  web->WebRegisterName(name);
  void* object = nullptr;
  // Without such a browser the name stays registered but gets no value from here.
  if (web->WebGetBrowserInterface(IID_WebControlBrowser, &object) != S_OK || !object) return;
  auto* browser = static_cast<IWebControlBrowser*>(object);
  browser->SetReadValue(name, readValue);
  // Gives back the reference that the interface request added.
  browser->Release();
}

}  // namespace zx::webview
