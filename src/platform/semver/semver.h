// Semantic versions: lenient parsing, canonical text, the ordering of Semantic Versioning 2.0.0,
// and simple constraints in which "x" stands for any number in its position.
//
// Parsing rules (one decision, used everywhere in the tool):
// - surrounding blanks are not accepted; an optional leading "v" or "V" is;
// - one to three dot-separated numbers; a missing minor or patch counts as 0; a fourth number
//   ("1.2.3.4") is refused;
// - leading zeros in the three numbers are accepted and dropped ("01.2" is 1.2.0); a number that
//   does not fit in 64 bits is refused;
// - an optional pre-release after "-" and optional build metadata after "+", each a non-empty
//   dot-separated list of non-empty identifiers of ASCII letters, digits and "-"; a numeric
//   pre-release identifier with a leading zero ("1.0.0-01") is refused, as SemVer 2.0.0 requires.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"

namespace vyx::platform::semver {

class Version {
 public:
  Version() = default;
  Version(uint64_t major, uint64_t minor, uint64_t patch);

  uint64_t Major() const { return major_; }
  uint64_t Minor() const { return minor_; }
  uint64_t Patch() const { return patch_; }
  // The pre-release text without its "-" (empty when there is none).
  const std::string& Prerelease() const { return pre_; }
  // The build metadata without its "+" (empty when there is none).
  const std::string& Metadata() const { return meta_; }
  // The text this version was parsed from, exactly as given (for a constructed version, its
  // canonical text).
  const std::string& Original() const { return original_; }
  // The canonical text: "MAJOR.MINOR.PATCH", then "-PRERELEASE" and "+METADATA" where present;
  // never a leading "v".
  std::string String() const;

  // SemVer 2.0.0 precedence: <0, 0 or >0. Build metadata is ignored, so two versions that differ
  // only in metadata compare equal.
  int Compare(const Version& other) const;
  bool LessThan(const Version& o) const { return Compare(o) < 0; }
  bool GreaterThan(const Version& o) const { return Compare(o) > 0; }
  // Same precedence (metadata ignored). Use String() to compare canonical texts.
  bool Equal(const Version& o) const { return Compare(o) == 0; }

 private:
  friend common::Result<Version> Parse(std::string_view text);
  uint64_t major_ = 0, minor_ = 0, patch_ = 0;
  std::string pre_, meta_, original_;
};

// Parses `text` leniently, as described at the top of this file. The error names the text and
// the reason, e.g. `invalid semantic version "1.x": minor is not a number`.
common::Result<Version> Parse(std::string_view text);

// A constraint on versions: "MAJOR[.MINOR[.PATCH]]" with an optional leading "v" and an optional
// "=", in which each number may be "x", "X" or "*" to match any number; a missing part counts as
// "x". Once a part is a wildcard, the parts after it must be wildcards too ("1.x.3" is refused).
// An exact constraint may carry a pre-release ("1.2.3-rc.1"). Blanks around the text are ignored;
// an empty text matches every release.
//
// A version with a pre-release satisfies a constraint only when the constraint names that same
// major.minor.patch with a pre-release, so "1.x.x" does not pick "1.3.0-beta".
class Constraint {
 public:
  bool Check(const Version& v) const;
  const std::string& String() const { return text_; }

 private:
  friend common::Result<Constraint> ParseConstraint(std::string_view text);
  std::optional<uint64_t> parts_[3];
  std::string pre_;
  std::string text_;
};

common::Result<Constraint> ParseConstraint(std::string_view text);

}  // namespace vyx::platform::semver
