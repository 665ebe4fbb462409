/*
 * Plays keyframe tracks on a control and the named controls under it. AddKey keeps each track's
 * keys sorted by time; Start takes a target and a repeating timer, and each Tick turns elapsed
 * time into one value per track and sets it on that track's control. Once the longest track is
 * over, Finish sets the end values and reports the end, while Stop ends a run without either. A
 * nonzero timer_ means running, and the object then holds a reference to itself.
 */
#include "platform/vortal/Animation.h"

#include <algorithm>

#include "core/ControlData.h"
#include "platform/Clock.h"
#include "platform/MessageLoop.h"

namespace zx::vortal {

namespace {
constexpr int kFrameMs = 16;
}

void AnimationTrack::AddKey(double timeMs, double value) {
  Key k{std::max(0.0, timeMs), value, {}};
  // A key goes after those of equal time, so two keys at 100 ms make a jump: Tick takes the later
  // added one from 100 ms on.
  auto at = std::upper_bound(keys_.begin(), keys_.end(), k.time, [](double t, const Key& x) { return t < x.time; });
  keys_.insert(at, std::move(k));
}

void AnimationTrack::AddImageKey(double timeMs, Image* image) {
  AddKey(timeMs, 0);
  // AddKey returns no position, so the key is found again by its clamped time; keys there that
  // have a picture keep it.
  for (auto& k : keys_)
    if (k.time == std::max(0.0, timeMs) && !k.image) k.image = Ref<Image>::Share(image);
}

void AnimationTrack::SetValues(double value) {
  for (auto& k : keys_) k.value = value;
}

void AnimationTrack::Bind(uint32_t id, void* context, EventCallback callback) {
  if (callback) bindings_.push_back({id, context, callback});
}

void AnimationTrack::Unbind(uint32_t id, void* context, EventCallback callback) {
  auto& b = bindings_;
  b.erase(std::remove_if(b.begin(), b.end(),
                         [&](const Binding& x) { return x.id == id && x.context == context && x.callback == callback; }),
          b.end());
}

Animation* Animation::Create() { return new Animation(); }

Animation::~Animation() {
  if (timer_) KillTimer(nullptr, timer_);
}

// The list holds its own reference; the one returned belongs to the caller, as Instance shows by
// adopting it.
AnimationTrack* Animation::AddTrack(const std::wstring& name, int property) {
  auto* t = new AnimationTrack(name, property);
  tracks_.push_back(Ref<AnimationTrack>::Share(t));
  return t;
}

// The copy has names, properties and keys, but no bindings, target or running timer.
Animation* Animation::Instance() {
  auto* a = new Animation();
  for (auto& t : tracks_) {
    Ref<AnimationTrack> copy = Ref<AnimationTrack>::Adopt(a->AddTrack(t->name_, t->property_));
    copy->keys_ = t->keys_;
  }
  return a;
}

// A track of the control's name wins over the first unnamed one, wherever it stands in the list.
// The result is a new reference or null.
AnimationTrack* Animation::Track(Control* control) {
  AnimationTrack* found = nullptr;
  for (auto& t : tracks_) {
    if (control && !t->name_.empty() && t->name_ == control->Name()) {
      found = t.get();
      break;
    }
    if (!found && t->name_.empty()) found = t.get();
  }
  if (found) found->AddRef();
  return found;
}

double Animation::Duration() const {
  double d = 0;
  for (auto& t : tracks_)
    if (!t->keys_.empty()) d = std::max(d, t->keys_.back().time);
  return d;
}

namespace {

// The root comes back without a new reference, a found control with one, so callers compare with
// the root before adopting.
Control* TargetOf(Control* root, const std::wstring& name) {
  if (name.empty() || root->Name() == name) return root;
  return root->Find(name);  // new reference
}

}  // namespace

void Animation::Tick(bool last) {
  // Finish gives up the run's own reference, which may be the last; this one lasts until Tick
  // returns.
  Ref<Animation> keep = Ref<Animation>::Share(this);
  double scale = PeriodScale();
  // A scale of 2 plays at half speed: 100 ms elapsed are 50 ms of animation. A scale of 0 goes
  // straight to the end.
  double t = last ? Duration() : (scale > 0 ? (TickCount() - startTick_) / scale : Duration());
  Ref<Control> root = target_;
  if (!root) return;
  for (auto& track : tracks_) {
    if (track->keys_.empty()) continue;
    Control* raw = TargetOf(root.get(), track->name_);
    Ref<Control> c = raw == root.get() ? root : Ref<Control>::Adopt(raw);
    if (!c) continue;
    const auto& keys = track->keys_;
    auto next = std::upper_bound(keys.begin(), keys.end(), t, [](double x, const auto& k) { return x < k.time; });
    const auto& before = next == keys.begin() ? keys.front() : *(next - 1);
    if (track->property_ == kAnimateImage) {
      c->SetImage(before.image.get());
      continue;
    }
    double v = before.value;
    // Between keys the value is linear: from 0 at 0 ms to 10 at 200 ms, 50 ms gives 2.5. Before
    // the first key and after the last, that key's value holds.
    if (next != keys.begin() && next != keys.end() && next->time > before.time)
      v += (next->value - before.value) * (t - before.time) / (next->time - before.time);
    if (track->property_ == kAnimateOpacity) c->SetOpacity(v);
    else if (track->property_ == kAnimateLeft) c->SetLeft(v);
    else if (track->property_ == kAnimateTop) c->SetTop(v);
  }
  if (!last && t >= Duration()) Finish();
}

bool Animation::Start(Control* target) {
  if (!target) return false;
  Stop();
  target_ = Ref<Control>::Share(target);
  startTick_ = TickCount();
  AddRef();  // kept while it runs
  uint32_t every = static_cast<uint32_t>(std::max<int64_t>(1, Period(kFrameMs).count()));
  timer_ = SetTimer(nullptr, 0, every, [this](Hwnd, uint32_t, uintptr_t, uint32_t) { Tick(false); });
  // The first frame is set at once. With no duration it also finishes here, so the caller needs a
  // reference of its own.
  Tick(false);
  return true;
}

void Animation::Stop() {
  if (!timer_) return;
  KillTimer(nullptr, std::exchange(timer_, 0));
  target_.Reset();
  // Comes last, since it may destroy the object.
  Release();
}

void Animation::Finish() {
  Ref<Animation> keep = Ref<Animation>::Share(this);
  if (!timer_) return;
  KillTimer(nullptr, std::exchange(timer_, 0));
  // Needs target_ still set, so the target is moved out only afterwards. With timer_ and target_
  // cleared, a callback below may call Start again.
  Tick(true);
  Ref<Control> root = std::move(target_);
  Release();
  for (auto& track : tracks_) {
    Control* raw = TargetOf(root.get(), track->name_);
    Ref<Control> c = raw == root.get() ? root : Ref<Control>::Adopt(raw);
    // A copy, so a callback may bind or unbind on its own track during the loop.
    auto bindings = track->bindings_;
    for (auto& b : bindings) {
      if (b.id != kEvAnimationEnded) continue;
      EventParam p;
      p.id = kEvAnimationEnded;
      p.object = track.get();
      b.callback(b.context, c ? c.get() : root.get(), &p);
    }
  }
  detail::FireSimple(root.get(), kEvAnimationEnded);
}

}  // namespace zx::vortal
