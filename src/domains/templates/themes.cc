// Themes: the built-in ones and the office's stored ones.
#include "domains/templates/templates.h"

#include "domains/documents/templatestore/templatestore.h"
#include "frame/frame.h"
#include "frame/answers.h"
#include "print/render/codec.h"
#include "print/render/theme.h"

namespace daze::templates {

namespace {

// A theme entry as the API answers it: the theme re-read as a plain object,
// an audit only for a stored theme.
problem::OrProblem<apigen::Theme> themeResponse(const templatestore::Theme& t) {
  // The answer holds plain JSON while the entry holds a typed theme, so it is written out and
  // parsed again. A theme that cannot be written is an internal error, since the client did not
  // cause it.
  auto text = render::Marshal(t.Theme);
  if (!text) return problem::Internal(text.error());
  auto plain = json::Parse(*text);
  apigen::Theme out{.Builtin = t.Builtin, .Id = t.ID, .Name = t.Name,
                    .Theme = plain ? std::move(*plain) : json::Value()};
  // For a built-in theme the audit stays unset instead of showing empty times and no person.
  if (!t.Builtin) out.Audit = frame::auditOf(t.CreatedAt, t.UpdatedAt, t.UpdatedByID);
  return out;
}

// The body's theme as JSON text.
problem::OrProblem<std::string> themeText(const apigen::ThemeInput& in) {
  // Checks only that the body can be written as JSON. Whether it is a usable theme is not decided
  // here; the text goes on to the store.
  auto text = json::Encode(in.Theme);
  if (!text) return problem::Validation("invalid theme");
  return std::move(*text);
}

// Two things can fail in turn: the store call, whose error is mapped to a problem, and writing the
// theme for the answer. `Response` sets the status of success.
template <class Response>
apigen::Reply themeReply(const Result<templatestore::Theme>& t) {
  if (!t) return frame::answer(problem::FromError(t.error()));
  auto body = themeResponse(*t);
  if (!body.ok()) return frame::answer(body.problem());
  return frame::reply<Response>(std::move(*body));
}

}  // namespace

apigen::Reply API::ListThemes(const Context& ctx, apigen::ListThemesRequestObject&) {
  auto themes = store().ListThemes(ctx);
  if (!themes) return frame::answer(problem::FromError(themes.error()));
  apigen::ListThemes200JSONResponse out;
  // Items is optional and starts out absent. Creating it first makes the push_back below valid and
  // gives an empty list, not a missing member, when there are no themes.
  out.Body.Items.emplace();
  for (const templatestore::Theme& t : *themes) {
    auto body = themeResponse(t);
    // One theme that cannot be written fails the whole list, unlike the template list, which
    // answers such a row with an empty value.
    if (!body.ok()) return frame::answer(body.problem());
    out.Body.Items->push_back(std::move(*body));
  }
  return out;
}

apigen::Reply API::GetTheme(const Context& ctx, apigen::GetThemeRequestObject& request) {
  return themeReply<apigen::GetTheme200JSONResponse>(store().GetTheme(ctx, request.Id));
}

apigen::Reply API::CreateTheme(const Context& ctx, apigen::CreateThemeRequestObject& request) {
  auto text = themeText(request.Body);
  if (!text.ok()) return frame::answer(text.problem());
  // The name is passed beside the theme text and is not put into it.
  return themeReply<apigen::CreateTheme201JSONResponse>(store().CreateTheme(ctx, request.Body.Name, *text));
}

apigen::Reply API::UpdateTheme(const Context& ctx, apigen::UpdateThemeRequestObject& request) {
  auto text = themeText(request.Body);
  if (!text.ok()) return frame::answer(text.problem());
  // The id comes from the request, not from the theme in the body. It is not tested here for being
  // a built-in one; any refusal arrives as the store's error.
  return themeReply<apigen::UpdateTheme200JSONResponse>(
      store().UpdateTheme(ctx, request.Id, request.Body.Name, *text));
}

apigen::Reply API::DeleteTheme(const Context& ctx, apigen::DeleteThemeRequestObject& request) {
  // Does no locking or counting of its own, in contrast to DeleteTemplate. An error from the store
  // becomes the answer, and no error means 204.
  if (Error err = store().DeleteTheme(ctx, request.Id)) return frame::answer(problem::FromError(err));
  return apigen::DeleteTheme204Response{};
}

}  // namespace daze::templates
