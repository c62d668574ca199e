// The text system object: creation and teardown, fonts added from memory, family names, and the
// lookup of font descriptions in the added and the system collections with their typography and
// fallback chains; the GPU state's rebuild after a device loss.
//
// Sections: quirks and small helpers · lookup · creation and teardown · operations.
#include "vexa-pre-windows/direct_write.h"

#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "vexa-pre-windows/direct_write_state.h"
#include "vexa-pre-windows/directx_recovery.h"
#include "vexa-pre-windows/util.h"
#include "vexa/log.h"
#include "win32/text.h"

namespace vexa::windows {

// ---- quirks and small helpers ---------------------------------------------------------------------

FontLookupRoad font_lookup_road(IDWriteFontCollection1& collection) {
  // The probe calls GetFontSet: only E_NOTIMPL chooses lookup by family name, and any other
  // result, success or another failure, chooses font sets.
  ComPtr<IDWriteFontSet> set;
  return collection.GetFontSet(set.put()) == E_NOTIMPL ? FontLookupRoad::family_names : FontLookupRoad::font_sets;
}

// Only E_NOTIMPL counts; make_fallback then builds a chain of the named families alone.
bool system_fallback_unsupported(HRESULT hr) { return hr == E_NOTIMPL; }

namespace {

ComPtr<IUnknown> identity_of(IUnknown& face) {
  // Querying for IUnknown gives the object's single identity pointer whatever interface the face
  // came through, so two interfaces of one face map to the same key; a failed query leaves it
  // null.
  ComPtr<IUnknown> identity;
  face.QueryInterface(__uuidof(IUnknown), identity.put_void());
  return identity;
}

// DirectWrite's weights run from 1 to 999.
constexpr float lightest_weight = 1;
constexpr float heaviest_weight = 999;
constexpr float normal_weight = 400;

}  // namespace

// The temporary reference is released on return, so the number stays stable only while something
// else, such as font_id_by_face, holds the face.
uintptr_t face_identity(IUnknown& face) { return reinterpret_cast<uintptr_t>(identity_of(face).get()); }

Font normalized_description(const Font& description) {
  Font normal = description;
  // NaN becomes the normal weight 400, +infinity 999 and -infinity 1; finite weights pass through
  // unclamped.
  if (std::isnan(description.weight)) {
    normal.weight = normal_weight;
  } else if (std::isinf(description.weight)) {
    normal.weight = description.weight > 0 ? heaviest_weight : lightest_weight;
  }
  return normal;
}

Result<const FontInfo*> DirectWriteState::find_font(FontId id) const {
  // Ids are indexes into fonts, handed out as fonts.size() just before each push_back, so an id at
  // or past the size was never handed out.
  if (id.value >= fonts.size()) {
    return std::unexpected(
        Error(fmt::format("font id {} was not handed out by this text system ({} fonts)", id.value, fonts.size())));
  }
  return &fonts[id.value];
}

const FontInfo& DirectWriteState::font(FontId id) const {
  auto found = find_font(id);
  // An unknown id stops the program instead of returning; callers that want an error use
  // find_font.
  if (!found) stop_program(direct_write_target, found.error().to_string());
  return **found;
}

void DirectWriteState::name_face(IUnknown& face, FontId id) {
  ComPtr<IUnknown> identity = identity_of(face);
  auto address = reinterpret_cast<uintptr_t>(identity.get());
  // The map keeps the identity reference, so no other object can reuse the address while it is a
  // key; a face named again takes the newer id.
  font_id_by_face.insert_or_assign(address, NamedFace{std::move(identity), id});
}

Result<std::string> get_localized_name(IDWriteLocalizedStrings& strings, std::wstring_view locale) {
  UINT32 index = 0;
  BOOL exists = FALSE;
  std::wstring wanted(locale);
  HRESULT hr = strings.FindLocaleName(wanted.c_str(), &index, &exists);
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Finding a localised name"));
  // The user's locale is tried first, then en-US; a family with neither is an error, which callers
  // log and skip.
  if (!exists) {
    hr = strings.FindLocaleName(L"en-US", &index, &exists);
    if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Finding a localised name"));
  }
  if (!exists) return std::unexpected(Error(fmt::format("No localised string for {}", to_utf8(locale))));
  UINT32 length = 0;
  hr = strings.GetStringLength(index, &length);
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Reading a localised name's length"));
  // The length excludes the terminator that GetString writes, so the buffer gets one more: a
  // five-letter name needs six, and resize drops the terminator afterwards.
  std::wstring name(static_cast<size_t>(length) + 1, L'\0');
  hr = strings.GetString(index, name.data(), length + 1);
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Reading a localised name"));
  name.resize(length);
  return to_utf8(name);
}

namespace {

// Truncation toward zero that saturates, NaN giving 0.
int32_t saturating_weight(float weight) {
  // Converting a float at or past 2^31 to int32_t would leave the range, so both ends are clamped
  // first; 650.7 gives 650 and -3.9 gives -3.
  if (std::isnan(weight)) return 0;
  if (weight >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (weight <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(weight);
}

DWRITE_FONT_STYLE dwrite_style(FontStyle style) {
  switch (style) {
    case FontStyle::italic: return DWRITE_FONT_STYLE_ITALIC;
    case FontStyle::oblique: return DWRITE_FONT_STYLE_OBLIQUE;
    // Normal falls through to the normal style, and so does any value outside the enumerators.
    case FontStyle::normal: break;
  }
  return DWRITE_FONT_STYLE_NORMAL;
}

// The default argument captures the caller's location, so the log names the lookup line that
// failed rather than this helper.
void log_lookup_failure(const Error& error, std::source_location location = std::source_location::current()) {
  log_failure(direct_write_target, error, location);
}

// ---- lookup -----------------------------------------------------------------------------------------

// The standard ligature and contextual switches; a description turns one off with value 0.
constexpr std::string_view default_on_features[] = {"liga", "clig", "calt"};

// The tag's four bytes as a little-endian number, first byte lowest.
DWRITE_FONT_FEATURE_TAG opentype_tag(std::string_view tag) {
  // Four bytes are read without a check: make_typography skips tags of any other size, and
  // default_on_features holds only four-letter tags.
  return static_cast<DWRITE_FONT_FEATURE_TAG>(DWRITE_MAKE_OPENTYPE_TAG(tag[0], tag[1], tag[2], tag[3]));
}

Result<ComPtr<IDWriteTypography>> make_typography(IDWriteFactory5& factory, const Font& description) {
  ComPtr<IDWriteTypography> typography;
  HRESULT hr = factory.CreateTypography(typography.put());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating typography"));
  // One switch for each entry of default_on_features, in the same order.
  bool on[3] = {true, true, true};
  for (const FontFeature& feature : description.features) {
    // A tag is four bytes; reading "the first four" of a shorter one would read past it.
    if (feature.tag.size() != 4) {
      log::error(direct_write_target, "Skipping font feature \"{}\": a tag has exactly four characters", feature.tag);
      continue;
    }
    bool switched_off = false;
    for (size_t k = 0; k < 3; ++k) {
      // Only value 0 switches a default tag off; any other value for it is added as an ordinary
      // feature.
      if (feature.tag == default_on_features[k] && feature.value == 0) {
        on[k] = false;
        switched_off = true;
      }
    }
    if (switched_off) continue;
    DWRITE_FONT_FEATURE f{opentype_tag(feature.tag), feature.value};
    if (hr = typography->AddFontFeature(f); FAILED(hr)) return std::unexpected(hresult_error(hr, "Adding a font feature"));
  }
  // The default switches are always added last, one each: with features {liga 0, kern 1} the
  // typography gets kern 1, then liga 0, clig 1 and calt 1.
  for (size_t k = 0; k < 3; ++k) {
    DWRITE_FONT_FEATURE f{opentype_tag(default_on_features[k]), on[k] ? 1u : 0u};
    if (hr = typography->AddFontFeature(f); FAILED(hr)) return std::unexpected(hresult_error(hr, "Adding a font feature"));
  }
  return typography;
}

// The faces of `collection` that match, best first, by the collection's road. An empty list is a
// miss; errors are the collection's failures.
struct MatchQuery {
  std::wstring family;
  DWRITE_FONT_WEIGHT weight;
  DWRITE_FONT_STYLE style;
};

using FaceCandidate = std::function<Result<ComPtr<IDWriteFontFace3>>()>;

// No face is created here: each candidate is a closure that creates its face when called, so a
// caller can move on to the next candidate when one fails.
Result<std::vector<FaceCandidate>> matching_faces(IDWriteFontCollection1& collection, FontLookupRoad road,
                                                  const MatchQuery& query) {
  std::vector<FaceCandidate> candidates;
  if (road == FontLookupRoad::font_sets) {
    ComPtr<IDWriteFontSet> set;
    HRESULT hr = collection.GetFontSet(set.put());
    if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Getting a collection's font set"));
    ComPtr<IDWriteFontSet> matching;
    // Stretch is always normal; only the family, weight and style come from the query.
    hr = set->GetMatchingFonts_(query.family.c_str(), query.weight, DWRITE_FONT_STRETCH_NORMAL, query.style,
                                matching.put());
    if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Matching fonts"));
    for (UINT32 i = 0, n = matching->GetFontCount(); i < n; ++i) {
      // Each closure copies the matching set's reference and its index, keeping the set alive for
      // as long as the candidate lives.
      candidates.push_back([matching, i]() -> Result<ComPtr<IDWriteFontFace3>> {
        ComPtr<IDWriteFontFaceReference> reference;
        HRESULT hr = matching->GetFontFaceReference(i, reference.put());
        if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Getting a font face reference"));
        ComPtr<IDWriteFontFace3> face;
        hr = reference->CreateFontFace(face.put());
        if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating a font face"));
        return face;
      });
    }
    return candidates;
  }
  UINT32 index = 0;
  BOOL exists = FALSE;
  HRESULT hr = collection.FindFamilyName(query.family.c_str(), &index, &exists);
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Finding a font family"));
  // A family that is not there is a miss, an empty list, and not an error.
  if (!exists) return candidates;
  ComPtr<IDWriteFontFamily1> family;
  if (hr = collection.GetFontFamily(index, family.put()); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "Getting a font family"));
  }
  // The family's ranked list would be the candidates, but Wine does not rank it (a bold request
  // lists the regular face first); its first matching font is the best match on both.
  candidates.push_back([family, query]() -> Result<ComPtr<IDWriteFontFace3>> {
    ComPtr<IDWriteFont> font;
    HRESULT hr = family->GetFirstMatchingFont(query.weight, DWRITE_FONT_STRETCH_NORMAL, query.style, font.put());
    if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Getting the first matching font"));
    ComPtr<IDWriteFontFace> face;
    if (hr = font->CreateFontFace(face.put()); FAILED(hr)) {
      return std::unexpected(hresult_error(hr, "Creating a font face"));
    }
    ComPtr<IDWriteFontFace3> face3;
    if (hr = face.query(face3); FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating a font face"));
    return face3;
  });
  return candidates;
}

// The Unicode ranges a family's regular face covers; empty when the family is not there or covers
// nothing. An error only for a face that cannot be created, which abandons the chain.
Result<std::vector<DWRITE_UNICODE_RANGE>> family_ranges(const DirectWriteState& state, const std::wstring& family) {
  std::vector<DWRITE_UNICODE_RANGE> ranges;
  // The search always uses the system collection at normal weight and style, whatever the
  // description asked for.
  auto candidates = matching_faces(*state.system_font_collection.get(), state.components.road,
                                   {family, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL});
  if (!candidates) {
    // A collection failure is logged here and skips only this family.
    log_lookup_failure(candidates.error());
    return ranges;
  }
  if (candidates->empty()) return ranges;  // no such family
  // Only the first candidate is used.
  auto face = candidates->front()();
  if (!face) return std::unexpected(std::move(face.error()));
  UINT32 count = 0;
  (void)(*face)->GetUnicodeRanges(0, nullptr, &count);  // answers the count with a "too small" error
  // A face that reports no ranges adds no mapping.
  if (count == 0) return ranges;
  ranges.assign(count, DWRITE_UNICODE_RANGE{});
  // A failed read is logged and the list cleared, so the family is skipped rather than mapped with
  // partial ranges.
  if (HRESULT hr = (*face)->GetUnicodeRanges(count, ranges.data(), &count); FAILED(hr)) {
    log_lookup_failure(hresult_error(hr, "Reading a font's Unicode ranges"));
    ranges.clear();
  }
  return ranges;
}

// The named families in order, then the system's own fallback.
Result<ComPtr<IDWriteFontFallback>> make_fallback(const DirectWriteState& state,
                                                  const std::vector<std::string>& families) {
  IDWriteFactory5& factory = *state.components.factory.get();
  ComPtr<IDWriteFontFallbackBuilder> builder;
  HRESULT hr = factory.CreateFontFallbackBuilder(builder.put());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating a font fallback builder"));
  for (const std::string& name : families) {
    std::wstring family = to_wide(name);
    auto ranges = family_ranges(state, family);
    if (!ranges) return std::unexpected(std::move(ranges.error()));
    if (ranges->empty()) continue;
    const wchar_t* family_names[] = {family.c_str()};
    // Each mapping names one family, with no locale, base collection or base family, and scale
    // 1.0.
    hr = builder->AddMapping(ranges->data(), static_cast<UINT32>(ranges->size()), family_names, 1, nullptr, nullptr,
                             nullptr, 1.0f);
    if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Adding a fallback mapping"));
  }
  ComPtr<IDWriteFontFallback> system;
  if (hr = factory.GetSystemFontFallback(system.put()); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "Getting the system font fallback"));
  }
  // Where the builder cannot take the system's mappings (E_NOTIMPL), the chain holds only the
  // named families.
  hr = builder->AddMappings(system.get());
  if (FAILED(hr) && !system_fallback_unsupported(hr)) {
    return std::unexpected(hresult_error(hr, "Adding the system font fallback"));
  }
  ComPtr<IDWriteFontFallback> fallback;
  if (hr = builder->CreateFontFallback(fallback.put()); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "Creating a font fallback"));
  }
  return fallback;
}

std::optional<FontId> find_font_in_collections(DirectWriteState& state, const Font& description) {
  const DirectWriteComponents& components = state.components;
  // The system UI family name resolves to the UI font read at creation; other names go through
  // resolve_font_family together with that UI font.
  std::wstring family = to_wide(description.family == system_ui_font_family
                                    ? components.ui_font_family
                                    : resolve_font_family(description.family, components.ui_font_family));
  // The weight saturates to int32 before the cast, so 1e12 becomes INT32_MAX rather than an
  // out-of-range conversion.
  MatchQuery query{family, static_cast<DWRITE_FONT_WEIGHT>(saturating_weight(description.weight)),
                   dwrite_style(description.style)};

  // Added fonts are searched before the system's, so an added family shadows an installed one of
  // the same name.
  for (const auto& collection : {state.custom_font_collection, state.system_font_collection}) {
    auto candidates = matching_faces(*collection.get(), components.road, query);
    if (!candidates) {
      log_lookup_failure(candidates.error());
      continue;
    }
    if (candidates->empty()) {
      // The collection pointers are compared to tell which of the two this is, for the message.
      const bool added = collection == state.custom_font_collection;
      log::error(direct_write_target, "No font of {} matches {}", added ? "the added fonts" : "the system",
                 description.debug_string());
      continue;
    }
    // Candidates are tried in order; one whose face or typography fails is logged, and the next is
    // tried.
    for (const FaceCandidate& candidate : *candidates) {
      auto face = candidate();
      if (!face) {
        log_lookup_failure(face.error());
        continue;
      }
      auto typography = make_typography(*components.factory.get(), description);
      if (!typography) {
        log_lookup_failure(typography.error());
        continue;
      }
      ComPtr<IDWriteFontFallback> fallback;
      // A missing or empty fallback list leaves fallback null; a failed chain is logged, and the
      // font is still stored without one.
      if (description.fallbacks && !description.fallbacks->empty()) {
        auto chain = make_fallback(state, *description.fallbacks);
        if (chain) {
          fallback = std::move(*chain);
        } else {
          log_lookup_failure(std::move(chain.error()).context("Building a font fallback chain"));
        }
      }
      // The id is the index the new entry is about to take: with three fonts stored, it is 3.
      FontId id{static_cast<uint32_t>(state.fonts.size())};
      state.name_face(*face->get(), id);
      state.fonts.push_back({std::move(*face), std::move(*typography), collection, family, std::move(fallback)});
      return id;
    }
  }
  return std::nullopt;
}

Result<ComPtr<IDWriteFontCollection1>> system_collection(IDWriteFactory5& factory) {
  ComPtr<IDWriteFontCollection1> collection;
  // Downloadable fonts are left out and the system is asked to check for updates, so fonts
  // installed since the last call show up.
  HRESULT hr = factory.GetSystemFontCollection(FALSE, collection.put(), TRUE);
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Getting system font collection"));
  // A success that hands back no collection is still treated as a failure.
  if (!collection) return std::unexpected(Error("Failed to get system font collection"));
  return collection;
}

Result<ComPtr<IDWriteFontCollection1>> collection_of_builder(IDWriteFactory5& factory,
                                                             IDWriteFontSetBuilder1& builder) {
  ComPtr<IDWriteFontSet> set;
  // The collection reflects the builder's files at this moment; later additions need another call.
  HRESULT hr = builder.CreateFontSet(set.put());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating a font set"));
  ComPtr<IDWriteFontCollection1> collection;
  hr = factory.CreateFontCollectionFromFontSet(set.get(), collection.put());
  if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Creating a font collection"));
  if (!collection) return std::unexpected(Error("Creating a font collection: no collection"));
  return collection;
}

void collect_font_family_names(IDWriteFontCollection1& collection, std::wstring_view locale,
                               std::vector<std::string>& names) {
  // A family that cannot be read or named is logged and skipped, and the rest are still listed.
  for (UINT32 i = 0, n = collection.GetFontFamilyCount(); i < n; ++i) {
    ComPtr<IDWriteFontFamily1> family;
    HRESULT hr = collection.GetFontFamily(i, family.put());
    if (FAILED(hr)) {
      log_lookup_failure(hresult_error(hr, "Getting a font family"));
      continue;
    }
    ComPtr<IDWriteLocalizedStrings> strings;
    if (hr = family->GetFamilyNames(strings.put()); FAILED(hr)) {
      log_lookup_failure(hresult_error(hr, "Getting a family's names"));
      continue;
    }
    auto name = get_localized_name(*strings.get(), locale);
    if (!name) {
      log_lookup_failure(name.error());
      continue;
    }
    names.push_back(std::move(*name));
  }
}

}  // namespace

std::optional<FontId> get_or_load_font_id(DirectWriteState& state, const Font& description) {
  // Only found fonts are remembered; a miss is searched again, with a refresh, on every request.
  auto remember = [&](FontId id) {
    state.font_selections.emplace(description, id);
    return id;
  };
  if (auto id = find_font_in_collections(state, description)) return remember(*id);
  // Fonts installed since the last look are found without a restart.
  if (auto refreshed = system_collection(*state.components.factory.get())) {
    state.system_font_collection = std::move(*refreshed);
  } else {
    log_lookup_failure(refreshed.error());
  }
  if (auto id = find_font_in_collections(state, description)) return remember(*id);
  return std::nullopt;
}

// ---- creation and teardown --------------------------------------------------------------------------

namespace {

// Asks the system how it smooths fonts; true for ClearType, and when it will not say.
bool system_prefers_subpixel() {
  UINT smoothing = 0;
  // ClearType, and any failure to read the setting, count as subpixel; every other smoothing type
  // gives grayscale.
  if (!SystemParametersInfoW(SPI_GETFONTSMOOTHINGTYPE, 0, &smoothing, 0)) {
    log_failure(direct_write_target, last_error("Reading the font smoothing type"));
    return true;
  }
  return smoothing == FE_FONTSMOOTHINGCLEARTYPE;
}

std::string system_ui_font() {
  LOGFONTW font{};
  if (!SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof(LOGFONTW), &font, 0)) {
    log_failure(direct_write_target, last_error("Reading the icon title font"));
    return std::string(fallback_ui_font_family);
  }
  // lfFaceName is a fixed array of LF_FACESIZE characters with nuls at both ends trimmed, so an
  // eight-character name followed by 24 padding nuls gives those eight characters.
  std::wstring_view face(font.lfFaceName, LF_FACESIZE);
  size_t first = face.find_first_not_of(L'\0');
  if (first == std::wstring_view::npos) return "";
  face = face.substr(first, face.find_last_not_of(L'\0') - first + 1);
  return to_utf8(face);
}

std::wstring user_locale() {
  wchar_t buffer[LOCALE_NAME_MAX_LENGTH] = {};
  (void)GetUserDefaultLocaleName(buffer, LOCALE_NAME_MAX_LENGTH);
  return std::wstring(buffer, wcsnlen(buffer, LOCALE_NAME_MAX_LENGTH));
}

}  // namespace

DirectWriteTextSystem::DirectWriteTextSystem() : state_(std::make_unique<DirectWriteState>()) {}

DirectWriteTextSystem::~DirectWriteTextSystem() {
  const DirectWriteComponents& c = state_->components;
  // in_memory_loader is set only after its registration succeeded, so only a registered loader is
  // unregistered; this also runs when create fails part-way.
  if (c.factory && c.in_memory_loader) (void)c.factory->UnregisterFontFileLoader(c.in_memory_loader.get());
}

Result<std::shared_ptr<DirectWriteTextSystem>> DirectWriteTextSystem::create(const DirectXDevices& devices) {
  std::shared_ptr<DirectWriteTextSystem> system(new DirectWriteTextSystem());
  DirectWriteState& state = *system->state_;
  DirectWriteComponents& c = state.components;

  ComPtr<IDWriteFactory5> factory;
  HRESULT hr = DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory5),
                                   reinterpret_cast<IUnknown**>(factory.put()));
  // A success that still yields no object is reported as E_POINTER, here and for the loader and
  // builder below.
  if (FAILED(hr) || !factory) return std::unexpected(hresult_error(FAILED(hr) ? hr : E_POINTER, "Creating DirectWrite factory"));
  c.factory = factory;

  ComPtr<IDWriteInMemoryFontFileLoader> loader;
  hr = factory->CreateInMemoryFontFileLoader(loader.put());
  if (FAILED(hr) || !loader) return std::unexpected(hresult_error(FAILED(hr) ? hr : E_POINTER, "Creating in-memory font loader"));
  if (hr = factory->RegisterFontFileLoader(loader.get()); FAILED(hr)) {
    return std::unexpected(hresult_error(hr, "Registering in-memory font loader"));
  }
  c.in_memory_loader = std::move(loader);

  hr = factory->CreateFontSetBuilder(c.font_set_builder.put());
  if (FAILED(hr) || !c.font_set_builder) {
    return std::unexpected(hresult_error(FAILED(hr) ? hr : E_POINTER, "Creating font set builder"));
  }

  // The locale is read before the glyph-run collector, which is made with it, and all_font_names
  // uses it again later.
  c.locale = user_locale();
  c.text_renderer = make_glyph_run_collector(c.locale);

  // Any failure from here on returns the error and drops the half-built system, whose destructor
  // unregisters the loader.
  auto gpu = create_glyph_raster_gpu_state(devices);
  if (!gpu) return std::unexpected(std::move(gpu.error()));
  state.glyph_raster_state = std::move(*gpu);

  system->prefers_subpixel_ = system_prefers_subpixel();
  c.ui_font_family = system_ui_font();
  log::info(direct_write_target, "Use {} as UI font.", c.ui_font_family);

  auto collection = system_collection(*factory.get());
  if (!collection) return std::unexpected(std::move(collection.error()));
  state.system_font_collection = std::move(*collection);
  // The added-fonts collection starts from the builder while it is still empty, so lookups always
  // have both collections.
  auto custom = collection_of_builder(*factory.get(), *c.font_set_builder.get());
  if (!custom) return std::unexpected(std::move(custom.error()));
  state.custom_font_collection = std::move(*custom);

  // The road is probed on the system collection only and then used for both collections.
  c.road = font_lookup_road(*state.system_font_collection.get());
  if (c.road == FontLookupRoad::family_names) {
    log::info(direct_write_target, "Font sets are not available here: fonts are looked up by family name.");
  }
  return system;
}

// ---- operations -------------------------------------------------------------------------------------

Result<void> DirectWriteTextSystem::add_fonts(std::vector<std::shared_ptr<const std::vector<uint8_t>>> fonts) {
  // An exclusive lock is taken because the builder and the custom collection change while lookups
  // could read them.
  std::unique_lock lock(lock_);
  DirectWriteComponents& c = state_->components;
  for (const auto& blob : fonts) {
    // A null blob is skipped.
    if (!blob) continue;
    ComPtr<IDWriteFontFile> file;
    // No owner object: DirectWrite keeps its own copy of the bytes.
    HRESULT hr = c.in_memory_loader->CreateInMemoryFontFileReference(
        c.factory.get(), blob->data(), static_cast<UINT32>(blob->size()), nullptr, file.put());
    // A failure returns before the rebuild; files already added to the builder in this call show
    // up at the next successful rebuild.
    if (FAILED(hr)) return std::unexpected(hresult_error(hr, "Adding a font from memory"));
    if (hr = c.font_set_builder->AddFontFile(file.get()); FAILED(hr)) {
      return std::unexpected(hresult_error(hr, "Adding a font from memory"));
    }
  }
  // Fonts looked up earlier keep the collection they were found in; only new lookups see the
  // rebuilt one.
  auto custom = collection_of_builder(*c.factory.get(), *c.font_set_builder.get());
  if (!custom) return std::unexpected(std::move(custom.error()));
  state_->custom_font_collection = std::move(*custom);
  return {};
}

std::vector<std::string> DirectWriteTextSystem::all_font_names() {
  // System names come first, then the added ones; a family present in both appears twice.
  std::shared_lock lock(lock_);
  std::vector<std::string> names;
  collect_font_family_names(*state_->system_font_collection.get(), state_->components.locale, names);
  collect_font_family_names(*state_->custom_font_collection.get(), state_->components.locale, names);
  return names;
}

Result<FontId> DirectWriteTextSystem::font_id(const Font& font) {
  // Non-finite weights are normalised first, so the cache key and the lookup use the finite
  // weight; the recursion ends after one step because the normalised weight is finite.
  if (!std::isfinite(font.weight)) return font_id(normalized_description(font));
  {
    // The cached fast path takes only a shared lock.
    std::shared_lock lock(lock_);
    if (auto it = state_->font_selections.find(font); it != state_->font_selections.end()) return it->second;
  }
  std::unique_lock lock(lock_);
  // Another caller may have loaded it between the two locks.
  if (auto it = state_->font_selections.find(font); it != state_->font_selections.end()) return it->second;
  // Lookup and caching run under the exclusive lock, because they append to fonts and
  // font_selections.
  if (auto id = get_or_load_font_id(*state_, font)) return *id;
  return std::unexpected(Error("Failed to select font: " + font.debug_string()));
}

TextRenderingMode DirectWriteTextSystem::rendering_mode() {
  // The preference is read once at creation; later changes to the system setting are not seen
  // here.
  return prefers_subpixel() ? TextRenderingMode::subpixel : TextRenderingMode::grayscale;
}

Result<void> DirectWriteTextSystem::recover_devices_with_retries(const DirectXDevices& devices,
                                                                 const SleepFunction& sleep) {
  // The exclusive lock is held through every retry, so lookups wait until recovery ends; the old
  // GPU state is replaced only on success.
  std::unique_lock lock(lock_);
  auto gpu = recreate_glyph_raster_state_with_retries(devices, sleep);
  if (!gpu) return std::unexpected(std::move(gpu.error()));
  state_->glyph_raster_state = std::move(*gpu);
  return {};
}

std::unique_ptr<DeviceWatch> make_direct_write_device_watch(std::shared_ptr<const DirectXDevices> devices,
                                                            std::weak_ptr<PlatformTextSystem> text_system) {
  auto recover = [](PlatformTextSystem& text, const DirectXDevices& new_devices) -> Result<void> {
    // Only the DirectWrite text system has GPU state of its own.
    auto* direct_write = dynamic_cast<DirectWriteTextSystem*>(&text);
    if (!direct_write) return {};
    return direct_write->recover_devices_with_retries(new_devices);
  };
  // The text system is passed as a weak_ptr, so the watch does not own it.
  return std::make_unique<DirectXDeviceWatch>(std::move(devices), std::move(text_system), recover);
}

}  // namespace vexa::windows
