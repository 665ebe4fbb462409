// Animations: named key-frame tracks on a control's opacity, left, top or
// image. A resource is a template; Instance() makes a playable copy, which
// keeps itself alive while it runs. Times are milliseconds, scaled by the
// platform's Period() scale. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/vortal/Events.h"
#include "platform/vortal/Image.h"
#include "platform/vortal/Object.h"

namespace zx::vortal {

class Control;

inline constexpr int kAnimateOpacity = 0, kAnimateLeft = 1, kAnimateTop = 2, kAnimateImage = 3;

// One property of one control over time. An empty name is the control the
// animation starts on; another name is the first descendant of that name.
class ZXVORTAL_EXPORT AnimationTrack : public Object {
 public:
  const std::wstring& Name() const { return name_; }
  int Property() const { return property_; }
  void AddKey(double timeMs, double value);
  void AddImageKey(double timeMs, Image* image);
  // Every key of the track gets the value.
  void SetValues(double value);
  // 0x720001 when the animation ends; the sender is the control the track played on.
  void Bind(uint32_t id, void* context, EventCallback callback);
  void Unbind(uint32_t id, void* context, EventCallback callback);

 private:
  friend class Animation;
  AnimationTrack(std::wstring name, int property) : name_(std::move(name)), property_(property) {}
  struct Key {
    double time;
    double value;
    Ref<Image> image;
  };
  std::wstring name_;
  int property_;
  std::vector<Key> keys_;  // by time
  struct Binding {
    uint32_t id;
    void* context;
    EventCallback callback;
  };
  std::vector<Binding> bindings_;
};

class ZXVORTAL_EXPORT Animation : public Object {
 public:
  static Animation* Create();  // new, without tracks
  ~Animation() override;

  AnimationTrack* AddTrack(const std::wstring& name, int property);  // new reference
  Animation* Instance();  // a playable copy; new object
  // The track named as the control, else the first unnamed one; new reference or null.
  AnimationTrack* Track(Control* control);
  double Duration() const;  // the last key's time
  // Plays on the control from the first key; ends with 0x720001 on the tracks'
  // bindings and on the control.
  bool Start(Control* target);
  void Stop();  // ends without the event
  bool Running() const { return timer_ != 0; }

 private:
  Animation() = default;
  void Tick(bool last);
  void Finish();
  std::vector<Ref<AnimationTrack>> tracks_;
  Ref<Control> target_;
  uintptr_t timer_ = 0;
  uint32_t startTick_ = 0;
};

}  // namespace zx::vortal
