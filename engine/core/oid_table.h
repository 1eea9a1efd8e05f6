// The OID table: every value the engine reads from a router is named by an OID kind, a number
// from 1 to 43 that indexes a fixed table of object identifiers. Here are that table, the value
// record Toid with its received flags ToidRec, the field each kind fills (the hand-over record
// stores its values through it, StoreOidValue in poll_worker.h), the reverse lookup, the
// model-name table and the small conversions of router texts (description split, firmware
// number, GPS).
//
// Thread rule: the OID table is constant after static initialisation and read by every thread
// (engine thread, poll workers, trap listener). The model-name table is replaced whole by the
// engine thread (ReadModelNames) and read by every thread under its own lock, one name at a
// time; the other functions keep no state. A Toid/ToidRec
// belongs to the record that holds it (see poll_worker.h for who may touch a record when).
//
// Failure model: nothing here raises; bad numbers become 0 or the empty text, GPS faults are
// reported by the success flag and, while LogThread is set, in trap.log.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

constexpr int32_t kOidKindCount = 43;

// The values of one poll or trap, one text per field. `ping` is written by no kind;
// `uni_name` holds the model name of a trap.
struct Toid {
  std::string rx, tx, plmn, cell, channel, level;
  std::string channel_n1, level_n1, channel_n2, level_n2, channel_n3, level_n3;
  std::string channel_n4, level_n4, channel_n5, level_n5;
  std::string uptime, connect, disconnect, status, switch1, mac, uni_oid, description, location;
  std::string sn, imei, esn, ping, period, latitude, longitude, signalq, num_sim, temp, voltage;
  std::string uni_name;
};

// One flag per Toid field from rx to voltage: a value of this field arrived.
struct ToidRec {
  bool rx = false, tx = false, plmn = false, cell = false, channel = false, level = false;
  bool channel_n1 = false, level_n1 = false, channel_n2 = false, level_n2 = false;
  bool channel_n3 = false, level_n3 = false, channel_n4 = false, level_n4 = false;
  bool channel_n5 = false, level_n5 = false;
  bool uptime = false, connect = false, disconnect = false, status = false, switch1 = false;
  bool mac = false, uni_oid = false, description = false, location = false;
  bool sn = false, imei = false, esn = false, ping = false, period = false;
  bool latitude = false, longitude = false, signalq = false, num_sim = false, temp = false;
  bool voltage = false;
};

// The OID text of a kind (1..43); empty for any other number.
std::string_view OidOfKind(int32_t kind);

// The first kind whose OID equals `oid` exactly; -1 when none does.
int32_t OidKindOf(std::string_view oid);

// The Toid text and ToidRec flag that a value of `kind` fills; both null for the kinds that are
// stored otherwise (StoreOidValue, poll_worker.h) and for any number that is no kind.
struct TOidField {
  std::string Toid::*field = nullptr;
  bool ToidRec::*flag = nullptr;
};
TOidField OidFieldOfKind(int32_t kind);

// The model-name table: 37 names at indexes 2 to 38, indexed by the last arc of the router's
// sysObjectID. It is configuration of the installation: file models.ini beside the settings
// file, section [Models], key "N" the name of arc N ("5=LTE Router V2"); an arc without a
// (non-empty) key keeps our neutral default. The defaults carry the markers the poll's OID
// rules look for ("V2", "V3"), so that a product name taken from this table keeps the switch
// count, temperature and voltage of the router polled: "CR-02" for the first model, "CR-nn V2"
// for arcs 3 to 20 and "CR-nn V3" for arcs 21 to 38.
constexpr int32_t kFirstModelIndex = 2;
constexpr int32_t kLastModelIndex = 38;
// The entry at `index` (2..38); empty for any other index.
std::string ModelName(int32_t index);
// The first model (index 2), compared on upper-case texts by the dispatch and the worker.
std::string FirstModelName();
// Our default for `index` (2..38); empty for any other index.
std::string DefaultModelName(int32_t index);
// The path of the model-name file: models.ini in the program folder.
std::string ModelNamesPath();
// Reads the model-name table from its file (the defaults for what it does not name, all of
// them without the file). The engine thread, with each reading of the settings.
void ReadModelNames();

// Empty for a text of 20 characters or fewer; else the text after the first 20 characters read
// as an integer selects the model name (2..38), any other gives the empty text.
std::string ModelFromObjectId(std::string_view oid);

// Splits a sysDescr into model and firmware version at the last digit "." digit "." digit
// pattern; both empty when there is none.
void SplitDescription(std::string_view description, std::string& model, std::string& version);

// The characters 1, 3 and 5 of a version ("3.0.5" gives 305); 0 for fewer than 5 characters or
// when they do not form a number.
int32_t FirmwareVersionNumber(std::string_view version);

// NMEA degrees and minutes with a hemisphere letter ("4916.4500N") as decimal degrees,
// formatted "%3.15f" with "."; "N/A" and false for a text under 3 characters. Numbers are read
// strictly: no blanks, signs, hex, inf or nan.
bool GpsToDecimal(std::string_view text, std::string& result);

}  // namespace kv
