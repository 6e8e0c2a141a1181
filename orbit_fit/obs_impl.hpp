// obs_impl.hpp - internals shared by the obs_*.cpp files of the observation
// store (not part of its contract; tests may use them).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include "obs_mod.hpp"
#include "textfmt.hpp"

namespace obs_detail {

// The one instance of the module state.
ObsState& st();

// set_msg - the module message, cut to 180 characters.
void set_msg(std::string text);

// no_error - message "routine: No error." (on entry of every public routine).
void no_error(std::string_view routine);

// cat - message text from pieces: texts as they stand, integers in minimal
// width, reals in free format.
inline void cat_one(std::string& s, std::string_view v) { s.append(v); }
inline void cat_one(std::string& s, const char* v) { s.append(v); }
inline void cat_one(std::string& s, const std::string& v) { s.append(v); }
inline void cat_one(std::string& s, char v) { s.push_back(v); }
inline void cat_one(std::string& s, int v) { s.append(std::to_string(v)); }
inline void cat_one(std::string& s, long v) { s.append(std::to_string(v)); }
inline void cat_one(std::string& s, double v) { s.append(free_real(v)); }
template <typename... Args>
std::string cat(const Args&... args) {
  std::string s;
  (cat_one(s, args), ...);
  return s;
}

// fail - set status and message.
template <typename... Args>
void fail(int& status, int code, const Args&... args) {
  status = code;
  set_msg(cat(args...));
}

// slot_at - slot of a file number already checked.
inline ObsSlot& slot_at(int file_no) { return st().slot[std::size_t(file_no - 1)]; }

// rec_at - observation obs_no (from 1) of a checked slot.
inline ObsRecord& rec_at(int file_no, int obs_no) {
  return *slot_at(file_no).obs[std::size_t(obs_no - 1)];
}

// create_store - open_memory and the observatory table, once.
void create_store(int& status);

// check_obs - check_index with obs_no, and obs_no below 1 refused with code 4 too.
bool check_obs(int file_no, int obs_no, int& status);

// allocate_obs - a blank record with the part that suits the type, entered
// at position obs_no of the slot (the slot grows by one when obs_no is
// num_obs + 1).
void allocate_obs(char obs_type, int obs_no, int file_no, int& status);

// is_radar - type "R" or "P".
inline bool is_radar(char t) { return t == 'R' || t == 'P'; }
// has_location - type "V" or "S".
inline bool has_location(char t) { return t == 'V' || t == 'S'; }

// read_number - a numeric field (Fw.d input); iostat is the read status.
bool read_number(std::string_view text, int d, double& v, int& iostat);

// ert_delay_days - the ert_delay text read as F10.7 (0 when it does not read).
double ert_delay_days(const ObsOptical& opt);

// compute_hp - high precision from the trimmed text lengths.
bool compute_hp(const ObsFields& f);

// read_observation_file - obs_ini's reading of an open file into a slot
// (the store and the slot already checked); the caller closes the file.
void read_observation_file(std::FILE* in, std::string_view name, int file_no, int& status);

}  // namespace obs_detail
