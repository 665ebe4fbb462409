/*
 * Finds the faces in a picture and renders the chosen effects on each of them, on a worker thread
 * or on the caller's. SetPicture takes a copy and detects faces, CreateFaceSettings then adds one
 * state per face, and the setters and Process change those states and ask for a render. RunPasses
 * does the rendering: it snapshots the states, renders onto a fresh copy of the source and hands
 * the result to the owner. m_lock guards the face states and the m_busy and m_rerun flags; m_busy
 * marks the one thread that may be inside RunPasses.
 */
#include "engine/FaceMakeupEngine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "effects/Wrappers.h"
#include "engine/FmeImage.h"
#include "facedetect/FaceDetect.h"
#include "facefeatures/Fcx.h"
#include "platform/DebugOutput.h"
#include "util/Pz4ImgFunc.h"



namespace {

constexpr int32_t kDetectorPoolBytes = 7340032;
constexpr size_t kLandmarkArenaBytes = 52428800;
constexpr int32_t kMaxFaces = 10;
constexpr int32_t kSearchWidth = 640;

struct PictureSize {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
};

// A negative biHeight marks a top-down bitmap, so the height is made positive here. A null picture
// or header gives all zeros.
PictureSize SizeOf(IPzDib* dib) {
  PictureSize s;
  const BITMAPINFOHEADER* h = dib ? dib->GetBitmapInfoHeader() : nullptr;
  if (!h) return s;
  s.width = h->biWidth;
  s.height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  s.stride = dib->GetStride();
  return s;
}

// Flips in place, so a second call restores the order. SetPicture flips its copy once, and
// whatever goes to the owner is flipped back.
void FlipRows(IPzDib* dib) {
  const PictureSize s = SizeOf(dib);
  CPz4ImgFunc::VFlipDib(dib->GetBits(), s.stride, s.height);
}

// Allocation does not throw, so p must be checked for null before use. The block is freed on every
// return path, and copying is barred because two owners would delete it twice.
struct HeapBlock {
  explicit HeapBlock(size_t n) : p(new (std::nothrow) uint8_t[n]) {}
  ~HeapBlock() { delete[] p; }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  uint8_t* p;
};

}  // namespace

CFaceMakeupEngine::CFaceMakeupEngine(IMakeupEngineOwner* owner) : m_owner(owner) {}

CFaceMakeupEngine::~CFaceMakeupEngine() {
  // Joins the worker first; the images released below may still be in use by it until then.
  Reset();
  if (m_source) m_source->Release();
  if (m_result) m_result->Release();
}

// The flag goes up before the join so that the pass leaves early, and down again afterwards, or
// the next RunPasses would quit at once.
void CFaceMakeupEngine::StopWorker() {
  m_stop = true;
  if (m_worker.joinable()) m_worker.join();
  m_stop = false;
}

// Unlike StopWorker this lets the worker finish, including the extra rounds requested while it
// runs.
void CFaceMakeupEngine::WaitIdle() {
  if (m_worker.joinable()) m_worker.join();
}

bool CFaceMakeupEngine::IsRendering() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_busy;
}

// Keeps a copy, so the caller's picture is not held. Passing null just empties the engine. When no
// face is found the picture stays loaded with m_faceCount at 0.
void CFaceMakeupEngine::SetPicture(IPzDib* picture) {
  Reset();
  if (m_source) m_source->Release();
  m_source = nullptr;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_result) m_result->Release();
    m_result = nullptr;
    m_undone = false;
  }
  IPzDib* copy = picture ? CPz4ImgFunc::CopyPzDib(picture) : nullptr;
  if (!copy) return;
  FlipRows(copy);
  m_source = copy;
  LiRect* rects = nullptr;
  int32_t count = 0;
  if (DetectFaces(copy, &rects, &count) == 0) {
    m_rects.assign(rects, rects + count);
    m_faceCount = count;
  }
  delete[] rects;
}

// The worker is joined before anything is cleared, because RunPasses reads m_rects and the
// landmarks without taking the lock. The source picture is kept.
void CFaceMakeupEngine::Reset() {
  StopWorker();
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_faces.clear();
    m_rerun = false;
  }
  m_currentFace = 0;
  m_faceCount = 0;
  m_rects.clear();
  m_landmarks.clear();
  m_landmarksFound.clear();
  m_landmarksReady = false;
}

// Returns 0 on success and 1 on failure, where finding no face counts as failure. On success the
// caller owns *rects and frees it with delete[].
int32_t CFaceMakeupEngine::DetectFaces(IPzDib* picture, LiRect** rects, int32_t* count) {
  if (!rects || !count) return 1;
  *rects = nullptr;
  *count = 0;
  if (!picture || !picture->GetBits()) return 1;
  const PictureSize s = SizeOf(picture);
  HeapBlock buffer(kDetectorPoolBytes);
  if (!buffer.p) return 1;
  ZfdPool* pool = ZFD_PoolCreate(buffer.p, kDetectorPoolBytes);
  ZfdImageInfo info{s.width, s.height, 1, s.stride};
  LiFaces faces{nullptr, 0};
  ZfdHandle* detector = nullptr;
  if (!pool || ZFD_Init(pool, &info, &faces, &detector, kMaxFaces) != 0) return 1;
  if (ZFD_Detect(pool, detector, picture->GetBits(), &faces, nullptr, nullptr) != 0 || faces.count <= 0) return 1;
  // The boxes go into an array of their own, since the detector's working memory is freed when
  // this method returns.
  LiRect* out = new (std::nothrow) LiRect[static_cast<size_t>(faces.count)];
  if (!out) return 1;
  // The detector's boxes include their right and bottom edges; ours do not.
  for (int32_t i = 0; i < faces.count; ++i) {
    const LiRect& r = faces.rects[i];
    // A detected box from 10 to 19 becomes 10 to 20, so right - left gives the true width of 10.
    out[i] = LiRect{r.left, r.top, r.right + 1, r.bottom + 1};
  }
  *rects = out;
  *count = faces.count;
  return 0;
}

// Cuts out a window twice the size of the face, scales it to kSearchWidth, converts it to YUYV,
// runs the search and maps the points back to the picture. Returns 1 on success and 0 on failure,
// the reverse of DetectFaces; on failure out is not written.
int32_t CFaceMakeupEngine::SearchLandmarks(const uint8_t* rows, int32_t width, int32_t height, int32_t stride,
                                           const LiRect* face, fcx_point* out, int32_t count) {
  if (!rows || !face || !out || count < FCX_LANDMARKS) return 0;
  const int32_t w = face->right - face->left;
  const int32_t h = face->bottom - face->top;
  // A face from 100 to 200 has w = 100, giving a window from 50 to 250 before it is clamped to the
  // picture.
  int32_t left = face->left - w / 2;
  int32_t top = face->top - h / 2;
  int32_t right = left + 2 * w;
  int32_t bottom = top + 2 * h;
  if (left <= 0) left = 0;
  if (top <= 0) top = 0;
  if (right >= width - 1) right = width - 1;
  if (bottom >= height - 1) bottom = height - 1;
  const int32_t cw = right - left;
  const int32_t ch = bottom - top;
  // Has to come before the divisions by cw and ch below.
  if (cw <= 0 || ch <= 0 || w <= 0 || h <= 0) return 0;
  // Keeps the window's proportions; the product is taken in 64 bits so that a tall window cannot
  // overflow.
  const int32_t n = static_cast<int32_t>(int64_t{ch} * kSearchWidth / cw);
  if (n <= 0) return 0;
  HeapBlock resized(static_cast<size_t>(kSearchWidth) * 3 * static_cast<size_t>(n));
  HeapBlock yuyv(static_cast<size_t>(kSearchWidth) * 2 * static_cast<size_t>(n));
  HeapBlock arenaBlock(kLandmarkArenaBytes);
  if (!resized.p || !yuyv.p || !arenaBlock.p) return 0;
  if (FME_ResizeBgr24(nullptr, cw, ch, stride, kSearchWidth, n, kSearchWidth * 3,
                      rows + static_cast<ptrdiff_t>(top) * stride + 3 * left, resized.p) != 0)
    return 0;
  FME_Bgr24ToYuyv(resized.p, kSearchWidth * 3, yuyv.p, kSearchWidth * 2, kSearchWidth, n);
  MemArena* arena = arena_init(arenaBlock.p, kLandmarkArenaBytes);
  fcx_handle model = arena ? fcx_create(arena) : nullptr;
  if (!model) return 0;
  const fcx_image image{0x501, yuyv.p, kSearchWidth, n, kSearchWidth * 2};
  fcx_point found[FCX_LANDMARKS];
  // The face box in the scaled window's coordinates. With the window 50 to 250 and the face at
  // 100, x is 50 * 640 / 200 = 160 and fw is 320.
  const int32_t x = static_cast<int32_t>(int64_t{face->left - left} * kSearchWidth / cw);
  const int32_t y = static_cast<int32_t>(int64_t{face->top - top} * n / ch);
  const int32_t fw = static_cast<int32_t>(int64_t{w} * kSearchWidth / cw);
  const int32_t fh = static_cast<int32_t>(int64_t{h} * n / ch);
  const int32_t result = fcx_search(model, arena, &image, x, y, fw, fh, found, nullptr);
  fcx_release(&model, arena);
  if (result != 0) return 0;
  for (int32_t i = 0; i < FCX_LANDMARKS; ++i) {
    // The inverse mapping: a found x of 320 in that window becomes 320 * 200 / 640 + 50 = 150 in
    // the picture.
    out[i].x = static_cast<int32_t>(int64_t{found[i].x} * cw / kSearchWidth) + left;
    out[i].y = static_cast<int32_t>(int64_t{found[i].y} * ch / n) + top;
  }
  return 1;
}

// Both vectors get one entry per face up front, so a face whose search fails still has an entry,
// marked not found. If a stop cuts the loop short, m_landmarksReady stays false and the next
// RunPasses searches again.
void CFaceMakeupEngine::LocateLandmarks() {
  m_landmarks.assign(static_cast<size_t>(m_faceCount), FaceLandmarks{});
  m_landmarksFound.assign(static_cast<size_t>(m_faceCount), false);
  for (int32_t i = 0; i < m_faceCount && !m_stop; ++i)
    m_landmarksFound[i] = FindLandmarks(static_cast<size_t>(i), m_landmarks[i].points) == 1;
  m_landmarksReady = !m_stop;
}

// Needs a source picture and an index below m_rects.size(); neither is checked here.
int32_t CFaceMakeupEngine::FindLandmarks(size_t index, fcx_point* out) {
  const PictureSize s = SizeOf(m_source);
  return SearchLandmarks(m_source->GetBits(), s.width, s.height, s.stride, &m_rects[index], out, FCX_LANDMARKS);
}

// The effect must be exactly one of the bits values in kSteps. Colour make-up and reshaping arrive
// as combined masks and run in one call each, where the wrapper picks the single effects from
// job.mask. Wrappers without a result count as success.
int32_t CFaceMakeupEngine::ApplyEffect(size_t, uint32_t effect, fme::FaceJob& job, bool withPoints) {
  switch (effect) {
    case kEffectSkinWhite:
      fme::ApplySkinWhite(job);
      return 0;
    case kEffectSmooth:
      fme::ApplySmooth(job, withPoints);
      return 0;
    case kEffectSpotClean:
      fme::ApplySpotClean(job);
      return 0;
    case kEffectsColourMakeup:
      fme::ApplyMakeup(job);
      return 0;
    case kEffectsReshaping:
      return fme::ApplyWarps(job);
    case kEffectDarkCircle:
      return fme::ApplyDarkCircle(job);
    case kEffectEyeShine:
      return fme::ApplyEyeShine(job);
    case kEffectTeethWhite:
      return fme::ApplyTeethWhite(job);
    default:
      return 0;
  }
}

// The caller must hold m_lock. An out-of-range current face is silently skipped.
template <class F>
void CFaceMakeupEngine::ForAddressed(F f) {
  if (m_applyToAll) {
    for (auto& face : m_faces) f(face);
  } else if (m_currentFace < m_faces.size()) {
    f(m_faces[m_currentFace]);
  }
}

// Appends without clearing, so call it once after SetPicture, whose Reset empties the list.
void CFaceMakeupEngine::CreateFaceSettings() {
  std::lock_guard<std::mutex> g(m_lock);
  for (int32_t i = 0; i < m_faceCount; ++i) m_faces.emplace_back();
}

// The first level change or Process after an Undo starts afresh: settings and masks of all faces
// are dropped, not just those of the current one. The caller holds m_lock.
void CFaceMakeupEngine::ClearUndoneLocked() {
  if (!m_undone) return;
  m_undone = false;
  for (auto& face : m_faces) {
    face.settings.Clear();
    face.mask = FaceEffectMask{};
  }
}

// Changes the masks only; no render is requested and an undone state is left as it is.
void CFaceMakeupEngine::AddEffect(uint32_t low, uint32_t high) {
  std::lock_guard<std::mutex> g(m_lock);
  ForAddressed([&](FaceState& f) {
    f.mask.low |= low;
    f.mask.high |= high;
  });
}

// Adds effects to those already set and renders. The synchronous case goes through RenderSync on
// this thread; otherwise a worker is started unless a pass is already running, which will pick up
// m_rerun.
void CFaceMakeupEngine::Process(uint32_t low, uint32_t high, int32_t asynchronous) {
  bool start = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_currentFace >= m_faces.size()) return;
    ClearUndoneLocked();
    m_rerun = true;
    ForAddressed([&](FaceState& f) {
      f.mask.low |= low;
      f.mask.high |= high;
    });
    // Claiming m_busy under the same lock that tests it means two requests cannot both start a
    // thread.
    if (asynchronous && !m_busy) start = m_busy = true;
  }
  if (!asynchronous)
    RenderSync();
  else if (start)
    StartWorker();
}

// Clears bits in the mask but leaves the stored values, so adding the effect again brings back its
// old level. Removing 0x1 from 0x3 leaves 0x2.
void CFaceMakeupEngine::RemoveEffect(uint32_t low, uint32_t high) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_currentFace >= m_faces.size()) return;
    m_rerun = true;
    ForAddressed([&](FaceState& f) {
      f.mask.low &= ~low;
      f.mask.high &= ~high;
    });
  }
  RenderSync();
}

// Shared body of the three setters; which selects level (0), second value (1) or colour (2). It
// does not start a render itself.
void CFaceMakeupEngine::StoreValue(int which, uint32_t low, uint32_t high, int32_t value) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_currentFace >= m_faces.size()) return;
  // Must precede the store, or the new value would be wiped. Only a level does this, so after an
  // Undo set the level before the second value and the colour, which would otherwise be lost at
  // the next clearing.
  if (which == 0) ClearUndoneLocked();
  auto store = [&](CFaceEffectSettings& s) {
    if (which == 0) s.SetLevel(low, high, value);
    else if (which == 1) s.SetSecondValue(low, high, value);
    else s.SetColour(low, high, value);
  };
  // A face set on its own drops its followsAll mark, and later values meant for all faces then
  // pass it by.
  if (m_applyToAll) {
    for (auto& face : m_faces)
      if (face.settings.followsAll) store(face.settings);
  } else {
    m_faces[m_currentFace].settings.followsAll = 0;
    store(m_faces[m_currentFace].settings);
  }
  // A pass running now renders once more with the new value.
  m_rerun = true;
}

void CFaceMakeupEngine::SetLevel(uint32_t low, uint32_t high, int32_t value) { StoreValue(0, low, high, value); }
void CFaceMakeupEngine::SetSecondValue(uint32_t low, uint32_t high, int32_t value) {
  StoreValue(1, low, high, value);
}
void CFaceMakeupEngine::SetColour(uint32_t low, uint32_t high, int32_t value) { StoreValue(2, low, high, value); }

int32_t CFaceMakeupEngine::GetLevel(uint32_t low, uint32_t high) {
  std::lock_guard<std::mutex> g(m_lock);
  return m_currentFace < m_faces.size() ? m_faces[m_currentFace].settings.GetLevel(low, high) : 0;
}

int32_t CFaceMakeupEngine::GetSecondValue(uint32_t low, uint32_t high) {
  std::lock_guard<std::mutex> g(m_lock);
  return m_currentFace < m_faces.size() ? m_faces[m_currentFace].settings.GetSecondValue(low, high) : 0;
}

int32_t CFaceMakeupEngine::GetColour(uint32_t low, uint32_t high) {
  std::lock_guard<std::mutex> g(m_lock);
  // Gives the raw word, so -1 means that no colour is set or that there is no current face.
  return m_currentFace < m_faces.size() ? m_faces[m_currentFace].settings.GetColourWord(low, high) : -1;
}

// Shows the untouched source and marks the state undone. Settings, masks and m_result are kept,
// which is what lets Redo bring the result back.
void CFaceMakeupEngine::Undo() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_faces.empty()) return;
    m_undone = true;
  }
  // A copy is flipped for the page: a running pass still reads the source.
  IPzDib* shown = m_source ? CPz4ImgFunc::CopyPzDib(m_source) : nullptr;
  if (!shown) return;
  FlipRows(shown);
  if (m_owner) m_owner->SetResultDib(shown);
  shown->Release();
}

// Shows the last result again without rendering; if there is none, a render is made instead.
void CFaceMakeupEngine::Redo() {
  IPzDib* result = nullptr;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_undone = false;
    result = m_result;
    // The reference is taken under the lock because a running pass may swap m_result out and
    // release it before the owner has been given it.
    if (result) result->AddRef();
    else m_rerun = true;
  }
  if (result) {
    if (m_owner) m_owner->SetResultDib(result);
    result->Release();
    return;
  }
  RenderSync();
}

// An index of -1 asks for the box around all faces. That case also reads *rect: a non-empty
// rectangle passed in is merged into the answer, so pass an empty one to get the faces alone.
void CFaceMakeupEngine::GetFaceRect(RECT* rect, int32_t index) const {
  if (!rect || index >= m_faceCount || index < -1) return;
  if (index >= 0) {
    const LiRect& r = m_rects[index];
    *rect = RECT{r.left, r.top, r.right, r.bottom};
    return;
  }
  for (int32_t i = 0; i < m_faceCount; ++i) {
    const LiRect& r = m_rects[i];
    if (rect->left >= rect->right || rect->top >= rect->bottom) {
      *rect = RECT{r.left, r.top, r.right, r.bottom};
      continue;
    }
    // Faces at {10, 10, 20, 20} and {30, 5, 40, 15} together give {10, 5, 40, 20}.
    rect->left = std::min(rect->left, r.left);
    rect->top = std::min(rect->top, r.top);
    rect->right = std::max(rect->right, r.right);
    rect->bottom = std::max(rect->bottom, r.bottom);
  }
}

FaceEffectMask CFaceMakeupEngine::GetFaceEffects(uint32_t index) {
  std::lock_guard<std::mutex> g(m_lock);
  return index < m_faces.size() ? m_faces[index].mask : FaceEffectMask{};
}

// Returns 1 and fills out only when all faces have the same mask; otherwise it returns 0 and
// leaves out alone.
int32_t CFaceMakeupEngine::GetCommonEffects(FaceEffectMask* out) {
  std::lock_guard<std::mutex> g(m_lock);
  if (!out || m_faces.empty()) return 0;
  for (const auto& face : m_faces)
    if (face.mask.low != m_faces[0].mask.low || face.mask.high != m_faces[0].mask.high) return 0;
  *out = m_faces[0].mask;
  return 1;
}

// The caller must already have set m_busy. The join is also needed because assigning to a
// std::thread that is still joinable ends the program.
void CFaceMakeupEngine::StartWorker() {
  // A finished worker has only its return left: joining it is immediate.
  if (m_worker.joinable()) m_worker.join();
  m_worker = std::thread([this] { RunPasses(); });
}

// Renders on the calling thread between BeginWait and EndWait, unless a pass is running; then it
// only leaves the request behind and returns before the new picture exists.
void CFaceMakeupEngine::RenderSync() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_rerun = true;
    // A running pass sees the request; the user-interface thread never waits for it.
    if (m_busy) return;
    m_busy = true;
  }
  if (m_worker.joinable()) m_worker.join();
  if (m_owner) m_owner->BeginWait();
  RunPasses();
  if (m_owner) m_owner->EndWait();
}

// The same claim as in RenderSync, without the wait calls. A 0 means either that a picture was
// rendered or that a running pass took over the request.
int32_t CFaceMakeupEngine::Run() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_rerun = true;
    if (m_busy) return 0;
    m_busy = true;
  }
  if (m_worker.joinable()) m_worker.join();
  return RunPasses();
}

// Entered with m_busy set by the caller and clears it on leaving. Requests made during a round set
// m_rerun and cause another round, so several quick changes can share one. Returns 0 if at least
// one picture was delivered, otherwise 1.
int32_t CFaceMakeupEngine::RunPasses() {
  const bool renderable = m_owner && m_owner->HostPresent() && m_source;
  if (renderable && !m_landmarksReady) LocateLandmarks();
  bool rendered = false;
  for (;;) {
    std::vector<FaceState> faces;
    {
      std::lock_guard<std::mutex> g(m_lock);
      // Checking the flag and leaving are one step for the requests.
      if (!renderable || m_stop || !m_rerun) {
        m_busy = false;
        return rendered ? 0 : 1;
      }
      m_rerun = false;
      // Rendering works on this snapshot, so the setters can change m_faces meanwhile.
      faces = m_faces;
    }
    // Starting from the source each time keeps effects from piling up over the rounds.
    IPzDib* picture = CPz4ImgFunc::CopyPzDib(m_source);
    if (!picture) continue;
    const size_t count = std::min(faces.size(), static_cast<size_t>(m_faceCount));
    // Faces are rendered in turn into one picture, so where two crops overlap the later face
    // starts from what the earlier one left.
    for (size_t i = 0; i < count && !m_stop; ++i) RenderFace(picture, i, faces[i]);
    if (m_stop) {
      picture->Release();
      continue;
    }
    FlipRows(picture);
    m_owner->SetResultDib(picture);
    {
      std::lock_guard<std::mutex> g(m_lock);
      // After the swap, picture holds the previous result, which is released outside the lock.
      std::swap(m_result, picture);
    }
    if (picture) picture->Release();
    rendered = true;
  }
}

// Copies the face with a margin of half its width on each side, clamped to the picture. On success
// face is shifted in place to crop coordinates, and crop and stride are set for PasteFace. Returns
// 0 when the crop is too small or memory runs out.
int32_t CFaceMakeupEngine::CropFace(IPzDib* picture, std::vector<uint8_t>& buffer, int32_t& stride, LiRect& face,
                                    LiRect& crop) {
  buffer.clear();
  const PictureSize s = SizeOf(picture);
  if (!picture || !picture->GetBits()) return 0;
  const int32_t d = (face.right - face.left) / 2;
  crop = LiRect{std::max(face.left - d, 0), std::max(face.top - d, 0), std::min(face.right + d, s.width),
                std::min(face.bottom + d, s.height)};
  int32_t cw = crop.right - crop.left;
  const int32_t ch = crop.bottom - crop.top;
  if (cw <= 4 || ch <= 4) return 0;
  // Rounds the width up to a multiple of 4, or 4 less if that passes the right edge: 101 becomes
  // 104, or 100 at the edge.
  crop.right = crop.left + 4 * ((cw + 3) / 4);
  if (crop.right > s.width) crop.right -= 4;
  cw = crop.right - crop.left;
  if (cw > s.width || cw <= 0) return 0;
  face.left -= crop.left;
  face.right -= crop.left;
  face.top -= crop.top;
  face.bottom -= crop.top;
  // As cw is a multiple of 4, the stride is exactly 3 * cw (104 gives 312), so copying whole rows
  // here and in PasteFace touches no pixel outside the crop.
  stride = ((cw * 24 + 31) / 32) * 4;
  try {
    buffer.resize(static_cast<size_t>(stride) * static_cast<size_t>(ch));
  } catch (const std::bad_alloc&) {
    buffer.clear();
    return 0;
  }
  for (int32_t y = 0; y < ch; ++y)
    std::memcpy(&buffer[static_cast<size_t>(y) * stride],
                picture->GetBits() + static_cast<ptrdiff_t>(crop.top + y) * s.stride + 3 * crop.left,
                static_cast<size_t>(stride));
  return 1;
}

void CFaceMakeupEngine::PasteFace(IPzDib* picture, const std::vector<uint8_t>& buffer, int32_t stride,
                                  const LiRect& crop) {
  const PictureSize s = SizeOf(picture);
  for (int32_t y = 0; y < crop.bottom - crop.top; ++y)
    std::memcpy(picture->GetBits() + static_cast<ptrdiff_t>(crop.top + y) * s.stride + 3 * crop.left,
                &buffer[static_cast<size_t>(y) * stride], static_cast<size_t>(stride));
}

// The picture is written only by PasteFace at the end, so any earlier return leaves it as it was.
// False means a failed effect or a stop; a crop or buffer that could not be made returns true.
bool CFaceMakeupEngine::RenderFace(IPzDib* picture, size_t index, const FaceState& face) {
  LiRect rect = m_rects[index];
  LiRect crop{};
  std::vector<uint8_t> bgr;
  int32_t stride = 0;
  if (!CropFace(picture, bgr, stride, rect, crop)) return true;
  const int32_t cw = crop.right - crop.left;
  const int32_t ch = crop.bottom - crop.top;
  // The effects' sizes (pyramid depth, warp shifts, spot and catch-light
  // sizes) are those of a face as wide as the landmark search sees it; a
  // smaller face is worked on enlarged to that width and only the change the
  // effects made is brought back to the picture.
  const bool enlarged = cw < kSearchWidth;
  // A crop of 320 by 400 is worked on at 640 by 800 with a stride of 1920.
  const int32_t ww = enlarged ? kSearchWidth : cw;
  const int32_t wh = enlarged ? static_cast<int32_t>(int64_t{ch} * kSearchWidth / cw) : ch;
  const int32_t wstride = enlarged ? ((ww * 24 + 31) / 32) * 4 : stride;
  std::vector<uint8_t> work, untouched, after, before;
  std::vector<uint8_t> yuyv;
  try {
    if (enlarged) {
      work.resize(static_cast<size_t>(wstride) * static_cast<size_t>(wh));
      untouched.resize(work.size());
      after.resize(bgr.size());
      before.resize(bgr.size());
    }
    yuyv.resize(static_cast<size_t>(2 * ww) * static_cast<size_t>(wh));
  } catch (const std::bad_alloc&) {
    return true;
  }
  if (enlarged && FME_ResizeBgr24(nullptr, cw, ch, stride, ww, wh, wstride, bgr.data(), work.data()) != 0) return true;
  FME_Bgr24ToYuyv(enlarged ? work.data() : bgr.data(), wstride, yuyv.data(), 2 * ww, ww, wh);
  // What the trip through YUYV alone gives: the reference of the change.
  if (enlarged) FME_YuyvToBgr24(yuyv.data(), 2 * ww, untouched.data(), wstride, ww, wh);
  // Crop pixel x lies at (x + 1/2) * ww / cw - 1/2 of the enlarged crop.
  auto scaleX = [&](int32_t x) { return enlarged ? static_cast<int32_t>(((2 * int64_t{x} + 1) * ww / cw - 1) / 2) : x; };
  // With ch 400 and wh 800, y = 10 gives (21 * 2 - 1) / 2 = 20; the exact place is 20.5 and the
  // division drops the half.
  auto scaleY = [&](int32_t y) { return enlarged ? static_cast<int32_t>(((2 * int64_t{y} + 1) * wh / ch - 1) / 2) : y; };
  fme::FaceJob job{};
  job.image.width = ww;
  job.image.height = wh;
  job.image.format = 2;
  job.image.pitch = 2 * ww;
  // The effects write straight into yuyv, so each step sees the output of the one before.
  job.image.data = reinterpret_cast<intptr_t>(yuyv.data());
  job.rect = enlarged ? LiRect{static_cast<int32_t>(int64_t{rect.left} * ww / cw),
                               static_cast<int32_t>(int64_t{rect.top} * wh / ch),
                               static_cast<int32_t>(int64_t{rect.right} * ww / cw),
                               static_cast<int32_t>(int64_t{rect.bottom} * wh / ch)}
                      : rect;
  job.mask = face.mask.low;
  // Points into the caller's snapshot, which must outlive the job.
  job.settings = &face.settings;
  const bool withPoints = index < m_landmarksFound.size() && m_landmarksFound[index];
  if (index < m_landmarks.size())
    for (int32_t i = 0; i < FCX_LANDMARKS; ++i) {
      job.points.points[i].x = scaleX(m_landmarks[index].points[i].x - crop.left);
      job.points.points[i].y = scaleY(m_landmarks[index].points[i].y - crop.top);
    }
  // In the order the effects build on each other; without landmarks only
  // the first two run (the others would work on points at the corner).
  static const struct {
    uint32_t bits;
    bool needsPoints;
    const char* name;
  } kSteps[] = {{kEffectSkinWhite, false, "skin whitening"}, {kEffectSmooth, false, "smoothing"},
                {kEffectSpotClean, true, "spot cleaning"},   {kEffectsColourMakeup, true, "colour make-up"},
                {kEffectsReshaping, true, "face reshaping"}, {kEffectDarkCircle, true, "dark circles"},
                {kEffectEyeShine, true, "eye shine"},        {kEffectTeethWhite, true, "teeth whitening"}};
  for (const auto& step : kSteps) {
    if (!(face.mask.low & step.bits) || (step.needsPoints && !withPoints) || m_stop) continue;
    const int32_t failure = ApplyEffect(index, step.bits, job, withPoints);
    if (failure != 0) {
      zx::DebugOutput(std::string("make-up engine: ") + step.name + " failed with " + std::to_string(failure) +
                      " on face " + std::to_string(index) + "; the face is left unchanged");
      return false;
    }
  }
  // Keeps a face with only some of its effects from being pasted after a stop.
  if (m_stop) return false;
  if (!enlarged) {
    FME_YuyvToBgr24(yuyv.data(), 2 * cw, bgr.data(), stride, cw, ch);
  } else {
    // The crop plus the reduced change: where no effect reached, the crop
    // stays exactly as it was.
    FME_YuyvToBgr24(yuyv.data(), 2 * ww, work.data(), wstride, ww, wh);
    // Both versions are reduced in the same way, so what the conversion and resizing lose largely
    // cancels out in the difference.
    if (FME_ResizeBgr24(nullptr, ww, wh, wstride, cw, ch, stride, work.data(), after.data()) != 0 ||
        FME_ResizeBgr24(nullptr, ww, wh, wstride, cw, ch, stride, untouched.data(), before.data()) != 0)
      return true;
    for (int32_t y = 0; y < ch; ++y)
      for (int32_t x = 0; x < 3 * cw; ++x) {
        const size_t i = static_cast<size_t>(y) * stride + x;
        // With 100 in the crop, 98 before and 105 after, the result is 107. The sum is an int, so
        // it can leave 0 to 255 until it is clamped.
        bgr[i] = static_cast<uint8_t>(std::clamp(bgr[i] + after[i] - before[i], 0, 255));
      }
  }
  PasteFace(picture, bgr, stride, crop);
  return true;
}
