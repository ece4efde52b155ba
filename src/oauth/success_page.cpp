/*
 * Keeps the login page as one constant in the program and hands out a view of it, so showing it
 * needs no file at run time. The page's test searches the text for strings such as "//", "url("
 * and "src=", so adding one of them, even inside a CSS or script comment, makes that test fail.
 */
#include "oauth/success_page.h"

namespace vyx::oauth {

namespace {
// System fonts and an inline SVG mark only: the page must not make the browser contact anyone.
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; img-src data:">
<title>Login Successful</title>
<link rel="icon" href="data:,">
<style>
  html, body { margin: 0; height: 100%; }
  body {
    display: flex; align-items: center; justify-content: center;
    background: #f2f3f5; color: #1f2328;
    font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  }
  .card {
    background: #fff; border-radius: 16px; box-shadow: 0 8px 30px rgba(0, 0, 0, 0.08);
    padding: 48px 56px; max-width: 440px; text-align: center;
  }
  .card svg { width: 56px; height: 56px; }
  h1 { font-size: 24px; margin: 20px 0 8px; }
  p { font-size: 15px; color: #57606a; margin: 0; }
  .banner {
    margin-top: 32px; height: 8px; border-radius: 4px;
    background: linear-gradient(90deg, #4b6cf7, #8f5cf7, #f75c9a);
  }
</style>
</head>
<body>
<main class="card">
  <svg viewBox="0 0 56 56" aria-hidden="true">
    <circle cx="28" cy="28" r="28" fill="#4b6cf7"/>
    <path d="M16 29l8 8 16-17" fill="none" stroke="#fff" stroke-width="5" stroke-linecap="round" stroke-linejoin="round"/>
  </svg>
  <h1>Login Successful</h1>
  <p>You may now close this tab and continue using the CLI</p>
  <div class="banner"></div>
</main>
</body>
</html>
)html";
}  // namespace

// The view points at a string literal, so it stays valid for the whole run and the caller has
// nothing to free.
std::string_view SuccessPage() { return kPage; }

}  // namespace vyx::oauth
