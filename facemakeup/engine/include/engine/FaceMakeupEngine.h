// The make-up engine: holds the picture the make-up page edits, finds its
// faces and their 95 landmarks, keeps each face's effects and values, and
// renders the faces through the effect libraries, on the calling thread or
// on one worker thread.
//
// Threads: every member is called from the user-interface thread; the
// worker runs only the render passes. Requests and setters record under a
// short lock and never wait for the worker; a pass works on copies of the
// masks and settings taken at its start. SetPicture, Reset and destruction
// stop the worker after its current effect call and join it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/LiImage.h"
#include "engine/EffectSettings.h"
#include "facefeatures/FcxTypes.h"
#include "util/PzDib.h"

namespace fme {
struct FaceJob;
}

// The page that shows the engine's pictures.
class IMakeupEngineOwner {
 public:
  // From any thread; the owner keeps its own reference or copy.
  virtual void SetResultDib(IPzDib* dib) = 0;
  // From any thread: whether the plug-in still has a host to render for.
  virtual bool HostPresent() = 0;
  // Around a render on the user-interface thread (the wait cursor).
  virtual void BeginWait() = 0;
  virtual void EndWait() = 0;

 protected:
  ~IMakeupEngineOwner() = default;
};

class CFaceMakeupEngine {
 public:
  explicit CFaceMakeupEngine(IMakeupEngineOwner* owner);
  virtual ~CFaceMakeupEngine();
  CFaceMakeupEngine(const CFaceMakeupEngine&) = delete;
  CFaceMakeupEngine& operator=(const CFaceMakeupEngine&) = delete;

  // Copies the picture (rows top first) and detects its faces.
  void SetPicture(IPzDib* picture);
  void Reset();
  void CreateFaceSettings();
  // Records the effects for the addressed faces and renders them.
  void Process(uint32_t low, uint32_t high, int32_t asynchronous);
  void AddEffect(uint32_t low, uint32_t high);
  void RemoveEffect(uint32_t low, uint32_t high);
  void SetLevel(uint32_t low, uint32_t high, int32_t value);
  void SetSecondValue(uint32_t low, uint32_t high, int32_t value);
  void SetColour(uint32_t low, uint32_t high, int32_t value);
  int32_t GetLevel(uint32_t low, uint32_t high);
  int32_t GetSecondValue(uint32_t low, uint32_t high);
  // -1 when no colour is stored.
  int32_t GetColour(uint32_t low, uint32_t high);
  void Undo();
  void Redo();
  int32_t GetFaceCount() const { return m_faceCount; }
  // index -1: the union of every face with *rect; right and bottom exclusive.
  void GetFaceRect(RECT* rect, int32_t index) const;
  FaceEffectMask GetFaceEffects(uint32_t index);
  int32_t GetCommonEffects(FaceEffectMask* out);
  // One or more passes until no request is pending; 0 rendered, 1 nothing to render.
  int32_t Run();
  // Waits until no pass runs (for tools and tests).
  void WaitIdle();
  // Whether a pass loop runs now.
  bool IsRendering();

  // 0 with faces found (rectangles right and bottom exclusive, owned by the caller through delete[]).
  static int32_t DetectFaces(IPzDib* picture, LiRect** rects, int32_t* count);
  // 1 with the 95 points written, 0 when the search failed (points untouched).
  static int32_t SearchLandmarks(const uint8_t* rows, int32_t width, int32_t height, int32_t stride,
                                 const LiRect* face, fcx_point* out, int32_t count);
  // Cuts the widened face box out of a top-first picture; 1 or 0.
  static int32_t CropFace(IPzDib* picture, std::vector<uint8_t>& buffer, int32_t& stride, LiRect& face,
                          LiRect& crop);
  static void PasteFace(IPzDib* picture, const std::vector<uint8_t>& buffer, int32_t stride, const LiRect& crop);

  // Written by the page on the user-interface thread.
  uint32_t m_currentFace = 0;
  int32_t m_applyToAll = 0;

 protected:
  // What a pass calls for one face, overridable by tests. A subclass that
  // renders asynchronously stops the worker (Reset) in its own destructor.
  // 1 with the 95 points of face `index` written, 0 when the search failed.
  virtual int32_t FindLandmarks(size_t index, fcx_point* out);
  // One effect family (one of the effect bits, or kEffectsColourMakeup or
  // kEffectsReshaping) on a face crop: 0, or the family's failure.
  virtual int32_t ApplyEffect(size_t index, uint32_t effect, fme::FaceJob& job, bool withPoints);

 private:
  struct FaceState {
    FaceEffectMask mask;
    CFaceEffectSettings settings;
  };

  // Under m_lock: the faces a request addresses.
  template <class F>
  void ForAddressed(F f);
  void ClearUndoneLocked();
  void StoreValue(int which, uint32_t low, uint32_t high, int32_t value);
  void RenderSync();
  void StartWorker();
  void StopWorker();
  void LocateLandmarks();
  // Renders one face into the picture; false when an effect failed.
  bool RenderFace(IPzDib* picture, size_t index, const FaceState& face);
  // Passes until no request is pending; the caller has set m_busy.
  int32_t RunPasses();

  IMakeupEngineOwner* m_owner;
  std::mutex m_lock;
  // Under m_lock.
  std::vector<FaceState> m_faces;
  bool m_rerun = false;
  bool m_busy = false;  // a pass loop runs (worker or calling thread)
  bool m_undone = false;
  IPzDib* m_result = nullptr;

  // Changed only while no pass runs.
  IPzDib* m_source = nullptr;
  std::vector<LiRect> m_rects;
  int32_t m_faceCount = 0;
  std::vector<FaceLandmarks> m_landmarks;
  std::vector<bool> m_landmarksFound;
  bool m_landmarksReady = false;

  std::thread m_worker;  // touched by the user-interface thread only
  std::atomic<bool> m_stop{false};
};
