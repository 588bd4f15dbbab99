// The running system and its one owner: the link and the model's objects that cuif_init builds, the
// worker thread that drives them and its run flag. The definitions are the registry's and stay when
// the system goes.
#pragma once

#include <atomic>
#include <memory>

#include "platform/thread.h"

class CManikinLink;
class CReportDecoder;
class CModelImpersonator;
class CSharedCell;

/// The objects of one running system. Each part is destroyed by its own destructor (the most derived
/// class's), whatever base its pointer is declared with.
class CRunningSystem {
 public:
  CRunningSystem();
  CRunningSystem(CRunningSystem&&) noexcept;
  CRunningSystem& operator=(CRunningSystem&&) noexcept;
  ~CRunningSystem();

  /// Destroys every part in the order below; none is left.
  void reset() noexcept;
  bool empty() const { return !link && !impersonator && !decoder && !cell; }

  // reset and the destructor take the parts down in the order cell, decoder, impersonator, link: the link
  // last, since the cell holds its lock and every other part points at it. No destructor uses another
  // part. The members are declared in the reverse order, so that a default destruction would agree.
  std::unique_ptr<CManikinLink> link;
  std::unique_ptr<CModelImpersonator> impersonator;
  std::unique_ptr<CReportDecoder> decoder;
  std::unique_ptr<CSharedCell> cell;
};

/// The process's runtime state behind the exported entry points: one per process, since they take no
/// handle. Created on first use and never destroyed, so a worker left running at process exit never
/// finds its run flag gone.
class CRuntime {
 public:
  static CRuntime& getInstance();

  /// The running link, or nullptr when there is none (before cuif_init, after cuif_exit).
  CManikinLink* link() const { return system.link.get(); }

  /// The worker thread started by cuif_init.
  platform::ThreadHandle threadHandle = nullptr;
  /// The worker's run flag: written by the host's thread, read by the worker before and after each pass.
  std::atomic<bool> running{false};
  CRunningSystem system;
};
