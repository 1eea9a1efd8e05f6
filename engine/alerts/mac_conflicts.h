// The daily lists of MAC-address conflicts and their notice.
//
// A device polled at one of its alternative addresses may answer with the MAC address of
// another router. Each such answer becomes a line of the day's list, LOG/ErrYYYYMMDD.CSV in
// the program's folder (";"-separated, CR LF, the ANSI code page, header line
// "Time;SrcHostname;SrcMAC;DestHostname;DestMac" written when the file is created). Once a
// day, at the first company's time_send, the first user is told by e-mail and SMS where
// today's list is; the lists of 30 days ago and older are deleted at the daily backup.
//
// Thread rule: engine thread only. The file is opened and closed for every line.
//
// Failure model: a line that cannot be written is dropped and "Error by writenig MAC conflict
// into file " + name is logged; a fault in the notice logs "Error ObsluhaMacInfo".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

struct TEngineContext;

// Today's list name; creates the folder LOG when missing. When that fails: logs "Error by
// creating of Directory " + folder and returns an empty text.
std::string MacConflictFileName();
// The list name of a date; creates nothing.
std::string MacConflictFileNameOf(uint16_t year, uint16_t month, uint16_t day);

// Appends one line (local time; the four texts) to today's list, with the header when the
// file is new. Caller: ProcessResult, for an answer from an alternative address whose MAC
// differs from the device's stored one.
void AppendMacConflict(const std::string& srcHostname, const std::string& srcMac,
                       const std::string& destHostname, const std::string& destMac);

// The index in the device table of the (first) device whose mac equals `mac`, or -1 (also for
// an empty text: a device without MAC is nobody's match). Looked up in a map that is rebuilt
// when the device table has changed.
int32_t DeviceIndexOfMac(TEngineContext& t, const std::string& mac);

// The raw MAC value of a router as two upper-case hexadecimal digits per byte joined by ":"
// ("02:00:5E:10:00:01"); empty for an empty value.
std::string MacBytesToText(std::string_view raw);

// Deletes the list of 30 days ago and the unbroken run of older daily lists behind it (at most
// 1000). Called by RunBackup right after it logs "Start backup".
void DeleteOldMacConflictFiles();

// The 61-second job: at the first company's time_send ("h:mm"), when today's list exists,
// queues the notice by e-mail and SMS to the first user.
void SendMacConflictNotice(TEngineContext& t);

// The SMS of the notice, queued on the SMS ring (TSmsMailThread::PripravZpravu). Returns true
// when queued.
bool QueueMacConflictSms(const std::string& text, const std::string& phone,
                         const std::string& smsHostname, const std::string& smsPort);

}  // namespace kv
