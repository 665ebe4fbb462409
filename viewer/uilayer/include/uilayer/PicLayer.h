// Feeds a picture into a picture-view control: the view asks a layer source
// for the image size and a layer, and the layer hands out the rows of one of
// three levels. Everything but the ready flags runs on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/vortal/Control.h"
#include "platform/vortal/Widgets.h"
#include "util/Pz4Lock.h"
#include "util/PzDib.h"

// One level: a packed picture it owns (header and bottom-up rows).
class CVIImage : public IUnknown {
 public:
  // Copies height x stride + 40 bytes of the packed picture.
  explicit CVIImage(const unsigned char* dib);
  // Shares the picture (one reference, no copy): its rows must not change
  // while the image lives.
  explicit CVIImage(IPzDib* dib);
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;
  virtual ~CVIImage();
  CVIImage(const CVIImage&) = delete;
  CVIImage& operator=(const CVIImage&) = delete;
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t BitsPerPixel() const { return bits_; }
  int32_t Stride() const { return ((width_ * bits_ + 31) / 32) * 4; }
  unsigned char* Rows();

 private:
  bool ReadHeader(const unsigned char* dib);
  int32_t width_ = 0, height_ = 0, bits_ = 0;
  std::vector<unsigned char> dib_;
  IPzDib* shared_ = nullptr;  // one reference, instead of dib_
  std::atomic<uint32_t> refs_{1};
};

inline constexpr uint32_t kLevel1Ready = 0x10, kLevel2Ready = 0x100, kLevel3Ready = 0x1000;

class ILayerOwner {
 public:
  virtual void OnLayerNotice(int code) = 0;

 protected:
  ~ILayerOwner() = default;
};

class CPZVILayer : public zx::vortal::IPicLayer {
 public:
  explicit CPZVILayer(ILayerOwner* owner);
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;
  int32_t GetLevelKind() override;
  HRESULT GetImageSize(zx::vortal::PicSize* size) override;
  HRESULT LockBits(zx::vortal::PicLockData* data) override;
  HRESULT UnlockBits() override;
  virtual int32_t Reserved() { return 0; }
  virtual ~CPZVILayer();

  // A new image (a packed picture); the one the layer holds already changes nothing.
  void SetImage(const unsigned char* dib);
  // The same, sharing the picture's rows instead of copying them.
  void SetImage(IPzDib* dib);
  void ClearLevels();
  void SetLevel(int level) { level_ = level; }
  int Level() const { return level_; }
  bool Ready(uint32_t flag) const { return (ready_.load() & flag) != 0; }
  int32_t ReductionCode() const { return reduction_; }

 private:
  CVIImage* Current();
  template <class Make>
  void Replace(const unsigned char* header, Make make);
  void Show(CVIImage* img);
  CVIImage* levels_[3] = {};
  int level_ = 0;
  int32_t reduction_ = -1;
  std::atomic<uint32_t> ready_{0};
  CMyCri cri_;
  ILayerOwner* owner_;
  const unsigned char* lastSet_ = nullptr;
  CVIImage* locked_ = nullptr;
  std::atomic<uint32_t> refs_{1};
};

class IViewSizeProvider {
 public:
  virtual void GetViewSize(int32_t* width, int32_t* height) = 0;

 protected:
  ~IViewSizeProvider() = default;
};

class CPZVILayerSource : public zx::vortal::IPicLayerSource {
 public:
  CPZVILayerSource(IViewSizeProvider* sizes, ILayerOwner* owner);
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;
  HRESULT GetImageSize(zx::vortal::PicSize* size) override;
  zx::vortal::IPicLayer* GetLayerForView(zx::vortal::PicDrawing* drawing) override;
  virtual ~CPZVILayerSource();

  void SetImageSize(int32_t width, int32_t height) { width_ = width; height_ = height; }
  CPZVILayer* Layer() { return layer_; }
  // The level choice for a view at `scale` (what GetLayerForView does).
  void ChooseLevel(double scale);

 private:
  int32_t width_ = 0, height_ = 0;
  CPZVILayer* layer_;
  IViewSizeProvider* sizes_;
  std::atomic<uint32_t> refs_{1};
};

// Bound to one picture-view control for the view's life.
class CPZVIView : public IViewSizeProvider, public ILayerOwner {
 public:
  explicit CPZVIView(zx::vortal::Control* picView);
  ~CPZVIView();
  CPZVIView(const CPZVIView&) = delete;
  CPZVIView& operator=(const CPZVIView&) = delete;

  void SetImage(const unsigned char* dib);
  // Shows the picture without copying it: the caller changes its rows no
  // more while it is shown (a new picture is a new object).
  void SetImage(IPzDib* dib);
  // The same for a reduced copy of a picture of width x height: the view
  // works in that picture's pixels (scale, fit, scroll point) and draws the
  // copy in its place.
  void SetImage(IPzDib* dib, int32_t width, int32_t height);
  void SetScale(double scale);
  bool Refresh();
  void GetViewSize(int32_t* width, int32_t* height) override;
  void OnLayerNotice(int code) override;
  CPZVILayerSource* Source() { return source_; }

 private:
  zx::vortal::Control* control_ = nullptr;      // referenced
  zx::vortal::PicDrawing* drawing_ = nullptr;   // referenced
  CPZVILayerSource* source_ = nullptr;
};
