// The authentication configuration document (kind "AuthConfig"): how the built API authenticates
// a request. The tool writes it when scaffolding and otherwise passes it on uninterpreted.
#pragma once

#include <string>
#include <tuple>

#include "common/metadata/link.h"

namespace vyx::common::metadata {

// The kind text that marks a document as this type. AuthConfig::Kind is a plain text member, so
// nothing in the struct itself ties it to this constant.
inline constexpr const char kAuthConfigKind[] = "AuthConfig";

// Describes the webhook mode: the address to call and the method to call it with. Both are held as
// plain text and are not checked here.
struct AuthHookConfig {
  SrcInfo<std::string> URL;
  SrcInfo<std::string> Method;
  // Ties each document key to its member. The keys are the document's format, so changing one
  // changes what is read and written, while a member can be renamed freely.
  static constexpr auto Fields() {
    return std::tuple{Field{"url", &AuthHookConfig::URL}, Field{"method", &AuthHookConfig::Method}};
  }
  // Compares member by member. A new member joins the comparison by itself but has to be added to
  // Fields() by hand.
  bool operator==(const AuthHookConfig&) const = default;
};

// Where to find a single-text claim, with a fallback text. JWTClaimsMappingPathEntry1 has the same
// keys but a list as its fallback.
struct JWTClaimsMappingPathEntry {
  SrcInfo<std::string> Path;
  Opt<std::string> Default;
  static constexpr auto Fields() {
    return std::tuple{Field{"path", &JWTClaimsMappingPathEntry::Path},
                      Field{"default", &JWTClaimsMappingPathEntry::Default}};
  }
  bool operator==(const JWTClaimsMappingPathEntry&) const = default;
};

// A claim given either as a fixed text or by a path. The two members are independent and the type
// does not force exactly one, so code that reads an entry has to cope with any mix.
struct JWTClaimsMappingEntry {
  Opt<std::string> Literal;
  Opt<JWTClaimsMappingPathEntry> Path;
  static constexpr auto Fields() {
    return std::tuple{Field{"literal", &JWTClaimsMappingEntry::Literal}, Field{"path", &JWTClaimsMappingEntry::Path}};
  }
  bool operator==(const JWTClaimsMappingEntry&) const = default;
};

// The list form of the path entry: Path is still one text, and only Default becomes a list of
// texts.
struct JWTClaimsMappingPathEntry1 {
  SrcInfo<std::string> Path;
  Opt<List<std::string>> Default;
  static constexpr auto Fields() {
    return std::tuple{Field{"path", &JWTClaimsMappingPathEntry1::Path},
                      Field{"default", &JWTClaimsMappingPathEntry1::Default}};
  }
  bool operator==(const JWTClaimsMappingPathEntry1&) const = default;
};

// The list counterpart of JWTClaimsMappingEntry. Literal and Path.Default change type together, so
// a change to one form usually needs the same change in the other.
struct JWTClaimsMappingEntry1 {
  Opt<List<std::string>> Literal;
  Opt<JWTClaimsMappingPathEntry1> Path;
  static constexpr auto Fields() {
    return std::tuple{Field{"literal", &JWTClaimsMappingEntry1::Literal},
                      Field{"path", &JWTClaimsMappingEntry1::Path}};
  }
  bool operator==(const JWTClaimsMappingEntry1&) const = default;
};

// One entry for each claim, and the two differ in shape: the default role is a single text, the
// allowed roles are a list.
struct JWTClaimsMap {
  SrcInfo<JWTClaimsMappingEntry> XZorvinDefaultRole;
  SrcInfo<JWTClaimsMappingEntry1> XZorvinAllowedRoles;
  static constexpr auto Fields() {
    // These keys contain hyphens and so cannot be C++ names; the text given here is the only link
    // between key and member.
    return std::tuple{Field{"x-zorvin-default-role", &JWTClaimsMap::XZorvinDefaultRole},
                      Field{"x-zorvin-allowed-roles", &JWTClaimsMap::XZorvinAllowedRoles}};
  }
  bool operator==(const JWTClaimsMap&) const = default;
};

// Names one place that holds the claims together and the format they have there, in contrast to
// JWTClaimsMap, which maps each claim separately.
struct JWTClaimsNamespace {
  SrcInfo<std::string> ClaimsFormat;
  SrcInfo<std::string> Location;
  static constexpr auto Fields() {
    return std::tuple{Field{"claimsFormat", &JWTClaimsNamespace::ClaimsFormat},
                      Field{"location", &JWTClaimsNamespace::Location}};
  }
  bool operator==(const JWTClaimsNamespace&) const = default;
};

// Offers both ways of finding claims, mapped one by one or gathered under a namespace. Nothing in
// the type rules out setting both.
struct JWTClaimsConfig {
  Opt<JWTClaimsMap> Locations;
  Opt<JWTClaimsNamespace> Namespace;
  static constexpr auto Fields() {
    return std::tuple{Field{"locations", &JWTClaimsConfig::Locations}, Field{"namespace", &JWTClaimsConfig::Namespace}};
  }
  bool operator==(const JWTClaimsConfig&) const = default;
};

// Type is free text, not an enumeration, so an unknown kind of location is kept as it was written.
struct JWTTokenLocation {
  SrcInfo<std::string> Type;
  Opt<std::string> Name;
  static constexpr auto Fields() {
    return std::tuple{Field{"type", &JWTTokenLocation::Type}, Field{"name", &JWTTokenLocation::Name}};
  }
  bool operator==(const JWTTokenLocation&) const = default;
};

// The key material may be a secret: never log it.
struct JWTKeyConfig {
  SrcInfo<std::string> Algorithm;
  // Not a plain text like Algorithm but an EnvironmentValue.
  SrcInfo<EnvironmentValue> Key;
  static constexpr auto Fields() {
    return std::tuple{Field{"algorithm", &JWTKeyConfig::Algorithm}, Field{"key", &JWTKeyConfig::Key}};
  }
  bool operator==(const JWTKeyConfig&) const = default;
};

// The key is either written into the document through Fixed or fetched from a URL. The document
// key is spelled "jwkFromUrl", unlike the member's JwkFromURL.
struct JWTKey {
  Opt<JWTKeyConfig> Fixed;
  Opt<std::string> JwkFromURL;
  static constexpr auto Fields() {
    return std::tuple{Field{"fixed", &JWTKey::Fixed}, Field{"jwkFromUrl", &JWTKey::JwkFromURL}};
  }
  bool operator==(const JWTKey&) const = default;
};

// Brings together what is needed to check a token: where it is found, which key verifies it, how
// its claims are mapped, and the limits on audience, issuer and clock skew.
struct JWTConfig {
  Opt<List<std::string>> Audience;
  Opt<std::string> Issuer;
  // A floating-point number, so fractions can be held; the type does not state a unit or refuse
  // negative values.
  Opt<double> AllowedSkew;
  SrcInfo<JWTClaimsConfig> ClaimsConfig;
  SrcInfo<JWTTokenLocation> TokenLocation;
  SrcInfo<JWTKey> Key;
  static constexpr auto Fields() {
    return std::tuple{Field{"audience", &JWTConfig::Audience},         Field{"issuer", &JWTConfig::Issuer},
                      Field{"allowedSkew", &JWTConfig::AllowedSkew},   Field{"claimsConfig", &JWTConfig::ClaimsConfig},
                      Field{"tokenLocation", &JWTConfig::TokenLocation}, Field{"key", &JWTConfig::Key}};
  }
  bool operator==(const JWTConfig&) const = default;
};

// Selects how requests are authenticated, with one member for each mode. Both are separate Opt
// members, so the choice between them is not enforced by the type.
struct AuthModeConfig {
  Opt<AuthHookConfig> Webhook;
  Opt<JWTConfig> Jwt;
  static constexpr auto Fields() {
    return std::tuple{Field{"webhook", &AuthModeConfig::Webhook}, Field{"jwt", &AuthModeConfig::Jwt}};
  }
  bool operator==(const AuthModeConfig&) const = default;
};

// The body of the document, kept apart from the kind and version that surround it.
struct AuthConfigV1 {
  Opt<std::string> AllowRoleEmulationBy;
  SrcInfo<AuthModeConfig> Mode;
  static constexpr auto Fields() {
    return std::tuple{Field{"allowRoleEmulationBy", &AuthConfigV1::AllowRoleEmulationBy},
                      Field{"mode", &AuthConfigV1::Mode}};
  }
  bool operator==(const AuthConfigV1&) const = default;
};

// The outer document. Definition has the type AuthConfigV1 whatever text Version holds, so a body
// with another layout would need a change here as well.
struct AuthConfig {
  SrcInfo<std::string> Kind;
  SrcInfo<std::string> Version;
  SrcInfo<AuthConfigV1> Definition;
  static constexpr auto Fields() {
    return std::tuple{Field{"kind", &AuthConfig::Kind}, Field{"version", &AuthConfig::Version},
                      Field{"definition", &AuthConfig::Definition}};
  }
  bool operator==(const AuthConfig&) const = default;
};

// The authentication configuration a new project gets: role emulation by "admin" and a webhook
// at `webhook_url` called with "Post".
AuthConfig NewScaffoldAuthConfig(const std::string& webhook_url);

}  // namespace vyx::common::metadata
