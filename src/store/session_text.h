// A session's text columns: the transcripts that grow while it records, its scratch pad,
// its calendar event and its title.
#pragma once

#include <string>

#include "store/db.h"

namespace vorda::store {

// The transcript columns text is appended to. Only these names ever reach SQL.
enum class SessionTextColumn { live_transcript, windows_transcript, whisper_transcript, whisper_you, whisper_them };

const char* column_name(SessionTextColumn col);

// Appends `text` trimmed to the column, joined to what is there by one space. Blank text
// runs nothing. Runs on a connection whose lock the caller holds.
void append_session_text(Conn& c, const std::string& session_id, SessionTextColumn col, const std::string& text);

// Text of the platform's speech engine: always to `windows_transcript`, and to
// `live_transcript` too unless the session's engine is "whisper". One transaction.
Status add_windows_transcript_text(Db& db, const std::string& session_id, const std::string& text);

// Reads of one session; an unknown id fails with "Query returned no rows".
Result<std::string> get_session_transcribe_engine(Db& db, const std::string& session_id);
Result<std::string> get_scratch_pad(Db& db, const std::string& session_id);
Result<std::string> get_session_calendar_json(Db& db, const std::string& session_id);

// Writes, stored as given; an unknown id changes nothing.
Status store_scratch_pad(Db& db, const std::string& session_id, const std::string& text);
Status set_session_calendar_json(Db& db, const std::string& session_id, const std::string& calendar_json);
// Stores the title trimmed; a blank title leaves the stored one.
Status store_session_title(Db& db, const std::string& session_id, const std::string& title);

}  // namespace vorda::store
