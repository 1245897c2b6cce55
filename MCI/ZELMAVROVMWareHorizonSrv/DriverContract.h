// What applications and their host see of the driver beyond the system's own
// wave interface: its own wave messages, its callback messages, the flag of a
// header handed back unfinished, the device types, the configuration
// dialog's template and controls, and the sizes and waits its behaviour is
// measured by. No Windows header: the driver, the host stand-in, the dialog
// template and the tests include it. The resource compiler reads only the
// dialog's numbers.
#pragma once

// The configuration dialog: a template of the host's executable, and its controls.
#define ZEL_CONFIG_DIALOG 101
#define IDC_FORMAT_TYPE 1000
#define IDC_TASKBAR 1001
#define IDC_FORMATS 1002
#define IDC_BUFFERSIZE_TEXT 1009
#define IDC_BUFFERSIZE 1016

#ifndef RC_INVOKED

#include <stddef.h>
#include <stdint.h>

// The driver's own wave messages, from DRVM_USER (0x4000). Wave out:
#define WODM_GETZELCAPS 0x4000
#define WODM_SETSPEED 0x4001
#define WODM_GETSPEED 0x4002
#define WODM_SETTONE 0x4003
#define WODM_GETTONE 0x4004
#define WODM_GETSIGNAL 0x4005
#define WODM_GETPEAK 0x4008
// Wave in:
#define WIDM_GETZELCAPS 0x400A
#define WIDM_SETVORLEVEL 0x400B
#define WIDM_GETVORLEVEL 0x400C
#define WIDM_SETEOSLEVEL 0x400D
#define WIDM_GETEOSLEVEL 0x400E
#define WIDM_SETEOSTIME 0x400F
#define WIDM_GETEOSTIME 0x4010
#define WIDM_GETSIGNAL 0x4011
#define WIDM_GETFORMAT 0x4014
#define WIDM_GETBUFFERSIZE 0x4015
#define WIDM_SETGRANULARITY 0x4016
#define WIDM_GETPEAK 0x4017

// The driver's own callback messages, beside the system's WOM_* and WIM_*.
constexpr uint32_t WIM_VOR = 0x1000;
constexpr uint32_t WIM_EOS = 0x1001;
constexpr uint32_t WIM_RTV = 0x1002;
constexpr uint32_t WOM_RTV = 0x1003;
constexpr uint32_t WIM_ERR = 0x1004;
constexpr uint32_t WOM_ERR = 0x1005;

// Set in dwFlags of a header handed back without the client having finished
// it (a disconnect, a lost channel, a send that failed).
constexpr uint32_t kHeaderReturnedWithError = 0x80000000u;

// The device types of the device operations and of the record.
constexpr uint32_t kDeviceWaveIn = 1;
constexpr uint32_t kDeviceWaveOut = 2;

// The receive buffer every message from the client is read into.
constexpr size_t kRemoteRecvBufferSize = 2540;

// The waits, in milliseconds.
constexpr uint32_t kAnswerWaitMs = 30000;         // for ReadSemaphore and for GetMsgEvent
constexpr uint32_t kChannelReadWaitMs = 10000;    // for data on the channel
constexpr uint32_t kThreadEndWaitMs = 10000;      // for a thread after the close was acknowledged
constexpr uint32_t kThreadEndLateWaitMs = 20000;  // for a thread told to end at its next look
constexpr uint32_t kReopenPauseMs = 500;          // after a failed reopen of the channel

#endif  // RC_INVOKED
