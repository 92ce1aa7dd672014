// The state of a run: the modes, the run's date and time, the lists the
// configuration compiler fills in (and the runner walks), the base
// directory and the statement count.
#pragma once
#include <cstdint>

#include "support/queue.h"
#include "support/timedate.h"

struct Account;
struct Folder;

// Run modes, in the order of what they may change: Verify and Checkout
// change nothing (RunMode < kRun).
inline constexpr std::uint8_t kVerify = 0;
inline constexpr std::uint8_t kCheckout = 1;
inline constexpr std::uint8_t kRun = 2;
inline constexpr std::uint8_t kForce = 3;

extern std::uint8_t LogMode;  // a log level, or kSilent (log.h)
extern std::uint8_t RunMode;
extern DateSerial RunDate;
extern TimeSerial RunTime;
extern std::uint8_t MsgIdx;
extern QHead Specs;  // Spec records, in definition order
extern QHead Accts;  // Account records, each with its folder tree
extern Account* CurrAcct;
extern Folder* CurrFold;
extern char Basedir[260];
extern std::uint32_t orig_drv;
extern char orig_dir[260];
extern std::uint32_t nstmt;

// Start-up: the defaults, the run date and time and the string store. The
// configuration's lists, Specs and Accts, are made empty by the
// configuration compiler's ConfigListsInit, which comes right after.
void GlobalsInit();

// Returns to the drive and directory that were current before BASE.
void ResetDir();
