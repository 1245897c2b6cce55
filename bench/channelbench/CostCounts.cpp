/*
 * Counts heap allocations per Windows thread and context switches per Linux thread, and reports
 * both under role names. Counting starts by pointing the import tables of chosen modules at
 * wrappers that add to a fixed table and then call the real function. Threads get a role either by
 * naming themselves or, if they appeared after the start, from a later sweep. The order is start,
 * name, sweep, report, with the report taken while the threads still live, since their switch
 * counts are read from /proc. One lock guards both role maps; the allocation table uses atomics
 * instead.
 */
#include "CostCounts.h"

#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace {

// Set by BeginCostCounts: only a --costs child names its threads.
std::atomic<bool> counting{false};
// Guards roles and unixRoles. The two "before" sets are filled before counting is switched on and
// only read afterwards, so they need no lock.
std::mutex rolesLock;
std::map<std::string, DWORD> roles;            // role -> Windows thread id
std::set<DWORD> before;                        // threads that existed at BeginCostCounts
std::set<std::string> beforeUnix;              // the same, Linux thread ids
std::map<std::string, std::string> unixRoles;  // Linux thread id -> role

// Allocations per Windows thread: a fixed table filled without a lock, so
// that counting never allocates or waits.
constexpr int kSlots = 256;
// Slot i pairs a thread id with its count in slotCount[i]. Id 0 marks a free slot, and a taken
// slot is not given back.
std::atomic<DWORD> slotThread[kSlots];
std::atomic<long> slotCount[kSlots];

// Finds the calling thread's slot, or claims the first free one. When two threads race for a free
// slot, the compare-exchange lets one win and the other moves on to the next. With all 256 slots
// taken by other threads, the allocation goes uncounted.
void CountAllocation() {
  DWORD tid = GetCurrentThreadId();
  for (int i = 0; i < kSlots; ++i) {
    DWORD owner = slotThread[i].load(std::memory_order_relaxed);
    if (owner == 0) {
      DWORD expected = 0;
      if (!slotThread[i].compare_exchange_strong(expected, tid) && expected != tid) continue;
      owner = tid;
    }
    if (owner == tid) {
      // Relaxed order is enough: just the owning thread adds to this slot, and no other data
      // depends on the count.
      slotCount[i].fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
}

// A thread that has not allocated through a redirected import has no slot and gives 0.
long AllocationsOf(DWORD tid) {
  for (int i = 0; i < kSlots; ++i)
    if (slotThread[i].load() == tid) return slotCount[i].load();
  return 0;
}

using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);
using HeapAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using LocalAllocFn = HLOCAL(WINAPI*)(UINT, SIZE_T);
// Filled by BeginCostCounts before the first Redirect, because a wrapper may be called as soon as
// an import points to it.
MallocFn realMalloc;
CallocFn realCalloc;
ReallocFn realRealloc;
HeapAllocFn realHeapAlloc;
LocalAllocFn realLocalAlloc;

void* __cdecl CountedMalloc(size_t n) {
  CountAllocation();
  return realMalloc(n);
}
void* __cdecl CountedCalloc(size_t n, size_t size) {
  CountAllocation();
  return realCalloc(n, size);
}
void* __cdecl CountedRealloc(void* p, size_t n) {
  CountAllocation();
  return realRealloc(p, n);
}
LPVOID WINAPI CountedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T n) {
  CountAllocation();
  return realHeapAlloc(heap, flags, n);
}
HLOCAL WINAPI CountedLocalAlloc(UINT flags, SIZE_T n) {
  CountAllocation();
  return realLocalAlloc(flags, n);
}

// Points the module's import of `name` (from any DLL) at `hook`.
void Redirect(HMODULE module, const char* name, void* hook) {
  // A loaded module's handle is its base address, and the offsets in its headers are relative to
  // that base.
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress) return;
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
    // Two parallel arrays: the first still holds the imported names, the second the addresses the
    // loader filled in. The index of a matching name is therefore the index of the address to
    // replace.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      // An import by ordinal has no name to compare, and its value must not be followed as an
      // offset.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
      DWORD old;
      // The import table may lie in a read-only page, so it is made writable for the one store and
      // then given back its former protection.
      VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook);
      VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
    }
  }
}

// The snapshot lists the threads of the whole system, whatever process id is passed, hence the
// filter on the owner.
std::set<DWORD> ThreadsOfThisProcess() {
  std::set<DWORD> threads;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return threads;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) threads.insert(entry.th32ThreadID);
  CloseHandle(snap);
  return threads;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Empty when the Linux process id is not known; UnixThreads then returns an empty map and the
// per-role switch counts are left out.
std::string TasksFolder() {
  long pid = UnixProcessId();
  return pid ? "Z:\\proc\\" + std::to_string(pid) + "\\task\\" : "";
}

// Linux thread id -> its comm, for every thread of this process.
std::map<std::string, std::string> UnixThreads() {
  std::map<std::string, std::string> threads;
  std::string tasks = TasksFolder();
  if (tasks.empty()) return threads;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((tasks + "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return threads;
  do {
    if (entry.cFileName[0] == '.') continue;
    std::string comm = ReadWhole(tasks + entry.cFileName + "\\comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
    threads[entry.cFileName] = comm;
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return threads;
}

// "voluntary_ctxt_switches:" and "nonvoluntary_ctxt_switches:" of a status file.
void Switches(const std::string& status, double& voluntary, double& involuntary) {
  // The name is searched with its leading newline because "voluntary_ctxt_switches:" also occurs
  // inside "nonvoluntary_ctxt_switches:". atof skips the tab before the number. A missing field,
  // as in a file that could not be read, gives 0.
  auto field = [&status](const char* name) {
    size_t at = status.find(name);
    return at == std::string::npos ? 0.0 : atof(status.c_str() + at + strlen(name));
  };
  voluntary = field("\nvoluntary_ctxt_switches:");
  involuntary = field("\nnonvoluntary_ctxt_switches:");
}

}  // namespace

// Records the Windows id first, then sets the thread's name and looks for that name in /proc to
// learn the Linux id. The lock is held for the two map updates but not during the slow walk
// through /proc.
void NameThisThread(const char* role) {
  if (!counting) return;
  {
    std::lock_guard<std::mutex> lock(rolesLock);
    // Looked up first: an emplace makes its node before it finds the role
    // there, and this runs in every callback of the counted runs.
    if (roles.find(role) != roles.end()) return;
    roles.emplace(role, GetCurrentThreadId());
  }
  using SetFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Looked up at run time, so the program still loads where the function does not exist; the role
  // then has just its Windows id.
  auto set = reinterpret_cast<SetFn>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetThreadDescription"));
  if (!set) return;
  std::wstring wide(role, role + strlen(role));
  set(GetCurrentThread(), (L"zel-" + wide).c_str());
  // A thread inherits its creator's name, so the name is looked for now,
  // while this thread is the only one that has it.
  std::string name = std::string("zel-") + role;
  // Becomes "?" when more than one thread bears the name, and no Linux id is then stored. Linux
  // keeps 15 characters of a name, so a role may have at most 11 after "zel-"; "delivery" has 8.
  std::string found;
  for (auto& [tid, comm] : UnixThreads())
    if (comm == name) found = found.empty() ? tid : "?";
  std::lock_guard<std::mutex> lock(rolesLock);
  if (!found.empty() && found != "?") unixRoles[found] = role;
}

void BeginCostCounts() {
  HMODULE msvcrt = GetModuleHandleA("msvcrt.dll");
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  realMalloc = reinterpret_cast<MallocFn>(GetProcAddress(msvcrt, "malloc"));
  realCalloc = reinterpret_cast<CallocFn>(GetProcAddress(msvcrt, "calloc"));
  realRealloc = reinterpret_cast<ReallocFn>(GetProcAddress(msvcrt, "realloc"));
  realHeapAlloc = reinterpret_cast<HeapAllocFn>(GetProcAddress(kernel32, "HeapAlloc"));
  realLocalAlloc = reinterpret_cast<LocalAllocFn>(GetProcAddress(kernel32, "LocalAlloc"));
  // The null entry stands for the program itself: GetModuleHandleA(nullptr) returns the
  // executable's module.
  const char* const ours[] = {"ZELMAVROVMWareHorizonSrv.dll", "vdp_rdpvcbridge.dll", "XZELLOG.dll", nullptr};
  for (const char* name : ours) {
    HMODULE module = name ? GetModuleHandleA(name) : GetModuleHandleA(nullptr);
    // A module that is not loaded yet is passed over and its allocations stay uncounted, so the
    // driver must be loaded before this call.
    if (!module) continue;
    Redirect(module, "malloc", reinterpret_cast<void*>(&CountedMalloc));
    Redirect(module, "calloc", reinterpret_cast<void*>(&CountedCalloc));
    Redirect(module, "realloc", reinterpret_cast<void*>(&CountedRealloc));
    Redirect(module, "HeapAlloc", reinterpret_cast<void*>(&CountedHeapAlloc));
    Redirect(module, "LocalAlloc", reinterpret_cast<void*>(&CountedLocalAlloc));
  }
  before = ThreadsOfThisProcess();
  for (auto& [tid, comm] : UnixThreads()) beforeUnix.insert(tid);
  // Set last, so that no thread names itself before the lists of existing threads are complete.
  counting = true;
}

void NameNewThreads(const char* role) {
  std::set<DWORD> now = ThreadsOfThisProcess();
  std::lock_guard<std::mutex> lock(rolesLock);
  // Threads that already named themselves keep their role and are not given a second one.
  std::set<DWORD> named;
  for (auto& [name, tid] : roles) named.insert(tid);
  // The first unnamed thread takes the bare role and later ones a number from 2 on: "receiver",
  // "receiver2", "receiver3".
  int n = 0;
  for (DWORD tid : now)
    if (!before.count(tid) && !named.count(tid)) roles.emplace(n++ ? std::string(role) + std::to_string(n) : role, tid);
  // Wine names a Linux thread only from the thread itself: the new ones
  // that named no role take this one.
  n = 0;
  for (auto& [tid, comm] : UnixThreads())
    if (!beforeUnix.count(tid) && !unixRoles.count(tid))
      unixRoles[tid] = n++ ? std::string(role) + std::to_string(n) : role;
}

void PutCostCounts(Results& results) {
  // Copied under the lock, so that threads naming themselves do not wait while the results are
  // built.
  std::map<std::string, DWORD> known;
  {
    std::lock_guard<std::mutex> lock(rolesLock);
    known = roles;
  }
  std::set<DWORD> withRole;
  for (auto& [role, tid] : known) {
    withRole.insert(tid);
    results["win." + role] = tid;
    results["alloc." + role] = AllocationsOf(tid);
  }
  // Sums the slots whose thread has no role, so that allocations in the table are not lost from
  // the total.
  long others = 0;
  for (int i = 0; i < kSlots; ++i) {
    DWORD tid = slotThread[i].load();
    if (tid && !withRole.count(tid)) others += slotCount[i].load();
  }
  results["alloc.other"] = others;
  // Linux threads by the roles NameThisThread and NameNewThreads found; the
  // rest (Wine's own, the loader's) count as "other".
  std::map<std::string, std::string> unixKnown;
  {
    std::lock_guard<std::mutex> lock(rolesLock);
    unixKnown = unixRoles;
  }
  std::string tasks = TasksFolder();
  double otherV = 0, otherI = 0;
  for (auto& [tid, comm] : UnixThreads()) {
    double v = 0, i = 0;
    Switches(ReadWhole(tasks + tid + "\\status"), v, i);
    std::string role = unixKnown.count(tid) ? unixKnown[tid] : "";
    if (role.empty()) {
      otherV += v;
      otherI += i;
      continue;
    }
    // The Linux id is kept as text, the name of its /proc folder, and turned into a number here
    // because results hold doubles.
    results["unix." + role] = atof(tid.c_str());
    results["vcs." + role] = v;
    results["ics." + role] = i;
  }
  results["vcs.other"] = otherV;
  results["ics.other"] = otherI;
  // Z:\proc\self is the wineserver's folder (it opens the files).
  results["unix.wineserver"] = atof(ReadWhole("Z:\\proc\\self\\stat").c_str());
  double v = 0, i = 0;
  Switches(ReadWhole("Z:\\proc\\self\\status"), v, i);
  results["vcs.wineserver"] = v;
  results["ics.wineserver"] = i;
}
