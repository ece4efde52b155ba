/*
 * Turns records into lines of percent-escaped fields and back, checks the names found in them, and
 * reads the files that hold them. ForEachRecord does the parsing and ParseRecords only collects
 * what it hands over; ReadRecordFile returns raw text and parses nothing. The name checks compare
 * text alone and never look at the disk. SideNameOf and IsSideNameOf have to agree on the shape of
 * a name and on how a long one is cut: change one without the other and a writer's own side files
 * are no longer recognised.
 */
#include "platform/fs/side_record.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/fs/fs.h"
#include "platform/fs/path_error.h"

namespace vyx::platform::fs {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Bytes written as "%XX": those that would end a field or a line, '%' itself and the other
// control bytes. Every other byte (UTF-8 or not) is written as it is.
bool escaped(unsigned char c) { return c <= ' ' || c == '%' || c == 0x7F; }

// Appends to `line` in place; a line end in a name becomes "%0A", so the blanks and line ends left
// in a record are its separators alone.
void append_field(std::string& line, std::string_view field) {
  for (char ch : field) {
    auto c = static_cast<unsigned char>(ch);
    if (escaped(c)) {
      line += '%';
      line += kHex[c >> 4];
      line += kHex[c & 0xF];
    } else {
      line += ch;
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One field of a line; false when an escape is bad.
bool decode_field(std::string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A digit past the end counts as bad, so "%2" at the end of a field is refused rather than
    // read out of bounds. For "%0A", hi is 0 and lo is 10, which gives byte 10.
    int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// The longest name of a target a side name keeps whole: with the affix it stays below the file
// systems' 255 bytes.
constexpr size_t kMaxBase = 200;

}  // namespace

// No field may be empty: it would leave two blanks in a row or one before the line end, which
// ForEachRecord refuses. Without fields the line is the kind alone, as in "commit\n".
std::string EncodeRecord(std::string_view kind, std::initializer_list<std::string_view> fields) {
  std::string line;
  append_field(line, kind);
  for (std::string_view f : fields) {
    line += ' ';
    append_field(line, f);
  }
  line += '\n';
  return line;
}

// Records before a bad line have already gone to `each` when the error comes back, so a caller
// that acts at once may have acted on a part of the text. `each` may move out of the record, which
// is built anew for every line.
Error ForEachRecord(std::string_view text, size_t first_line, const std::function<Error(SideRecord&)>& each) {
  size_t number = first_line - 1;
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) break;  // cut short by a kill: no record
    std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    ++number;
    SideRecord rec;
    rec.line = number;
    bool first = true;
    for (size_t at = 0;;) {
      size_t blank = line.find(' ', at);
      std::string_view piece = line.substr(at, blank == std::string_view::npos ? std::string_view::npos : blank - at);
      std::string field;
      // An empty piece covers an empty line, a leading or trailing blank and two blanks in a row.
      // Splitting comes before decoding, so a blank written as "%20" never splits a field.
      if (piece.empty() || !decode_field(piece, field)) {
        return common::New(fmt::format("line {}: not a record", number));
      }
      if (first) {
        rec.kind = std::move(field);
        first = false;
      } else {
        rec.fields.push_back(std::move(field));
      }
      if (blank == std::string_view::npos) break;
      at = blank + 1;
    }
    if (Error err = each(rec)) return err;
  }
  return nullptr;
}

// All or nothing: a bad line drops the records gathered before it.
Result<std::vector<SideRecord>> ParseRecords(std::string_view text, size_t first_line) {
  std::vector<SideRecord> out;
  if (Error err = ForEachRecord(text, first_line, [&](SideRecord& rec) -> Error {
        out.push_back(std::move(rec));
        return nullptr;
      })) {
    return err;
  }
  return out;
}

bool IsRelativeName(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string_view::npos) return false;
  for (size_t at = 0;;) {
    size_t slash = rel.find('/', at);
    std::string_view el = rel.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    // A trailing slash is refused here as well, since "a/" ends in an empty element.
    if (el.empty() || el == "." || el == "..") return false;
    if (slash == std::string_view::npos) return true;
    at = slash + 1;
  }
}

std::string SideNameOf(const std::string& target, std::string_view kind) {
  std::string base = BaseOf(target);
  if (base.size() > kMaxBase) {
    // base[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut would
    // split a character, so it moves back: with a two-byte character at 199 and 200, the cut goes
    // to 199 and the whole character is left out.
    size_t cut = kMaxBase;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  std::string name = fmt::format(".{}.{}-{}", base, kind, RandomLetters());
  const size_t slash = target.rfind('/');
  return slash == std::string::npos ? name : target.substr(0, slash + 1) + name;
}

bool IsSideNameOf(std::string_view side, std::string_view target, std::string_view kind) {
  if (!IsRelativeName(side) || !IsRelativeName(target)) return false;
  const size_t ts = target.rfind('/'), ss = side.rfind('/');
  const std::string_view tdir = ts == std::string_view::npos ? "" : target.substr(0, ts + 1);
  const std::string_view sdir = ss == std::string_view::npos ? "" : side.substr(0, ss + 1);
  if (tdir != sdir) return false;
  const std::string_view base = target.substr(tdir.size()), name = side.substr(sdir.size());
  // ".<base or its start>.<kind>-XXXXXX"
  const size_t affix = 1 + 1 + kind.size() + 1 + kRandomLength;
  if (name.size() <= affix || name[0] != '.') return false;
  // For ".a.zqm.tmp-Ab12Cd" and kind "tmp" the affix is 12 bytes of 17, which leaves "a.zqm". The
  // length check above keeps this subtraction from wrapping round and refuses an empty kept name.
  const std::string_view kept = name.substr(1, name.size() - affix);
  // A shortened name counts only for a target over kMaxBase, and only from 197 bytes on: a UTF-8
  // character has at most four bytes, so the cut moves back by three at most.
  if (kept != base && !(base.size() > kMaxBase && kept.size() + 4 > kMaxBase && base.starts_with(kept))) return false;
  const std::string_view mark = name.substr(1 + kept.size(), 1 + kind.size() + 1);
  if (mark != fmt::format(".{}-", kind)) return false;
  return IsRandomLetters(name.substr(name.size() - kRandomLength));
}

namespace {

constexpr std::string_view kBesideMark = ".interrupted-";

}  // namespace

bool IsBesideNameOf(std::string_view name, std::string_view target) {
  if (!IsRelativeName(name) || !IsRelativeName(target)) return false;
  const size_t ts = target.rfind('/'), ns = name.rfind('/');
  const std::string_view tdir = ts == std::string_view::npos ? "" : target.substr(0, ts + 1);
  const std::string_view ndir = ns == std::string_view::npos ? "" : name.substr(0, ns + 1);
  if (tdir != ndir) return false;
  const std::string_view base = target.substr(tdir.size()), own = name.substr(ndir.size());
  // No leading dot here, unlike a side name: "a.zqm.interrupted-Ab12Cd" is the kept name followed
  // directly by the mark and the letters.
  const size_t affix = kBesideMark.size() + kRandomLength;
  if (own.size() <= affix) return false;
  const std::string_view kept = own.substr(0, own.size() - affix);
  if (kept != base && !(base.size() > kMaxBase && kept.size() + 4 > kMaxBase && base.starts_with(kept))) return false;
  if (own.substr(kept.size(), kBesideMark.size()) != kBesideMark) return false;
  return IsRandomLetters(own.substr(own.size() - kRandomLength));
}

// Wrapped into a message with the path and sizes, so callers test for it with common::Is and not
// by text.
const Error ErrRecordFileTooLarge = common::New("record file too large");

Result<std::string> ReadRecordFile(const std::string& path, size_t max_bytes) {
  // Non-blocking: a FIFO opens at once (and is then refused) instead of waiting for a writer.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return MakePathError("open", path, errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return common::New(fmt::format("{} is not a regular file", path));
  }
  auto too_large = [&](uint64_t size) {
    return common::Wrap(fmt::format("{} holds more than {} bytes ({})", path, max_bytes, size), ErrRecordFileTooLarge);
  };
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    close(fd);
    return too_large(static_cast<uint64_t>(st.st_size));
  }
  // Read up to one byte past the bound: a file that grew meanwhile is refused, never read whole.
  std::string out;
  // The size is within the bound by now, so a huge file cannot cause a huge reservation.
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // Never 0, as `out` holds at most max_bytes here; a read of 0 bytes would look like the end of
    // the file. With a bound of 8 and 8 bytes held, it asks for one more, and getting it proves
    // the file too large.
    const size_t want = std::min(sizeof buf, max_bytes + 1 - out.size());
    ssize_t n = read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      int err = errno;
      close(fd);
      return MakePathError("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max_bytes) {
      close(fd);
      return too_large(out.size());
    }
  }
  close(fd);
  return out;
}

}  // namespace vyx::platform::fs
