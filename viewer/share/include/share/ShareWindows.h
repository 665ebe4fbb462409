// The windows of sharing: the share dialog with its thumbnail, and the
// upload tip that floats beside the frame's upload indicator. UI thread only.
#pragma once

#include <atomic>
#include <string>

#include "platform/vortal/Control.h"
#include "uilayer/ImgThumb.h"
#include "uilayer/ModalDlg.h"

class IPzDib;

// The picture of the share dialog's thumbnail: a packed bitmap handed to the
// engine; holds one reference to the picture.
class CPzDibImgPicThumb : public IPz4ImgThumb {
 public:
  explicit CPzDibImgPicThumb(IPzDib* dib);
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;
  uint32_t GetKind() override { return kThumbPacked; }
  void* GetData() override;
  // 40 + height x row stride; 0 without a header.
  uint32_t GetSize() override;
  void GetImageSize(int32_t* width, int32_t* height) override;

 protected:
  ~CPzDibImgPicThumb() override;

 private:
  IPzDib* dib_;
  std::atomic<uint32_t> refs_{1};
};

// "ViewPic_crfLogin2.xml" in the common dialog frame: the picture, a comment
// box, OK (1) and Cancel (2); Escape ends it with 8.
class CPzShareSiteDlg : public CModalDlg {
 public:
  CPzShareSiteDlg();
  // Holds the picture (the previous one is let go).
  void SetDib(IPzDib* dib);
  // The comment typed, blanks trimmed at both ends.
  std::wstring GetNote() const { return note_; }
  const wchar_t* GetSizeControlName() override { return L"PrjPicsLost_MsgBox"; }
  const wchar_t* GetClassName() override { return L"CPzShareSiteDlg"; }
  bool InitControls() override;
  void UninitControls() override;
  void EndDialog(int result) override;

 protected:
  ~CPzShareSiteDlg() override;

 private:
  static void ClickThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  IPzDib* dib_ = nullptr;
  zx::vortal::Ref<zx::vortal::Control> ok_, cancel_, edit_, thumb_;
  std::wstring note_;
};

// Told what the user does with the upload tip.
class IPzUploadTipsSink {
 public:
  virtual void OnTipsClosed() = 0;
  virtual void OnTipsYes() = 0;
  virtual void OnTipsNo() = 0;

 protected:
  ~IPzUploadTipsSink() = default;
};

// "ViewPic_Tips2.xml" inserted into the owner (the frame layout) beside the
// anchor; reference-counted, count starting at 1.
class CPzUploadTips {
 public:
  CPzUploadTips(zx::vortal::Control* owner, zx::vortal::Control* anchor);
  void AddRef() { ++refs_; }
  void Release();
  void SetSink(IPzUploadTipsSink* sink) { sink_ = sink; }
  void SetText(const wchar_t* text);
  void Show(bool visible);
  void Reposition();
  bool IsShown() const;
  zx::vortal::Control* Root() const { return root_.get(); }

 private:
  ~CPzUploadTips();
  static void EventThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  void Bind(bool bind);
  uint32_t refs_ = 1;
  bool visible_ = false;  // the tip's own state; the engine's includes its ancestors
  zx::vortal::Ref<zx::vortal::Control> owner_, anchor_, ui_, root_, yes_, no_, text_;
  IPzUploadTipsSink* sink_ = nullptr;
};
