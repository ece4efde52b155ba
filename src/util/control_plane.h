// The control-plane call guard of the commands: the spinner runs for the length of one operation,
// and a refused token comes back as the invalid-session error.
//
//   auto [resp, err] = o.API.Call(o.Op, gen::DescribeProject, o.Name);
//   if (err) return err;   // common::Is(err, util::ErrInvalidSession) when the token was refused
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "common/base/errors.h"
#include "common/interror/interror.h"
#include "gql/client.h"
#include "platform/runctx/runctx.h"
#include "platform/term/spinner.h"
#include "util/spinner.h"

namespace vyx::util {

// The error of a refused token; its text is "Invalid user session. Login with `vyx login` to
// continue." Recognise it with common::Is.
extern const Error ErrInvalidSession;

// What a run needs to reach the control plane: filled from the execution context by the command's
// constructor, by hand in tests (a client of the control-plane fake, no spinner).
struct ControlPlane {
  platform::runctx::Ctx Context;
  std::shared_ptr<gql::Client> Client;
  std::shared_ptr<platform::term::Spinner> Spinner;

  // Calls the generated operation `operation(Context, *Client, args...)` with the spinner shown.
  // When the control plane refused the token, the result's error becomes a record under `op`
  // wrapping ErrInvalidSession (ErrInvalidSession itself when `op` is empty); other errors come
  // back unchanged.
  template <class Operation, class... Args>
  auto Call(const std::string& op, Operation&& operation, Args&&... args) const {
    auto out = [&] {
      SpinnerShown shown(Spinner.get());
      return operation(Context, *Client, std::forward<Args>(args)...);
    }();
    if (gql::IsInvalidToken(out.err)) out.err = op.empty() ? ErrInvalidSession : common::interror::E(op, ErrInvalidSession);
    return out;
  }
};

}  // namespace vyx::util
