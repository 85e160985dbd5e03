#pragma once
// Constants and limits that several parts of the Workbench test against, and
// the colour and chain tables they share.

#include <boost/json.hpp>

#include <array>
#include <cstdint>
#include <string_view>

namespace zarev::wb {

inline constexpr std::int64_t MiB = 1024 * 1024;

// Preference store and snapshot database.
inline constexpr std::string_view ZAREV_STORAGE_PREFIX = "zarev";
inline constexpr std::string_view LEGACY_STORAGE_PREFIX = "vantrel";
inline constexpr std::string_view STORAGE_KEY = "zarev.project.v2";
inline constexpr int APP_STORAGE_VERSION = 4;

// Project snapshots.
inline constexpr int PROJECT_FILE_VERSION = 5;
inline constexpr std::string_view PROJECT_DEFAULT_FILE_NAME = "zarev-project.json";
inline constexpr std::int64_t PROJECT_MAX_SNAPSHOT_BYTES = 50 * MiB;
inline constexpr std::int64_t PROJECT_MAX_DATASETS = 500;
inline constexpr std::int64_t PROJECT_MAX_TRANSACTIONS = 500000;
inline constexpr std::int64_t PROJECT_MAX_LABEL_ENTRIES = 250000;
inline constexpr std::int64_t PROJECT_MAX_CUSTOM_ELEMENTS = 5000;

// Imports.
inline constexpr std::int64_t CSV_IMPORT_MAX_BYTES = 25 * MiB;
inline constexpr std::int64_t CSV_IMPORT_MAX_ROWS = 250000;
inline constexpr std::int64_t LABELBOOK_IMPORT_MAX_BYTES = 60 * MiB;
inline constexpr std::int64_t LABEL_DB_RENDER_MAX_ROWS = 1200;

// Canvas.
inline constexpr double MANUAL_NODE_MIN_RADIUS = 14;
inline constexpr std::string_view DEFAULT_ELEMENT_STROKE_COLOR = "#3f6fe8";
inline constexpr double DEFAULT_ELEMENT_STROKE_WIDTH = 2;
inline constexpr double ELEMENT_STROKE_WIDTH_MIN = 1;
inline constexpr double ELEMENT_STROKE_WIDTH_MAX = 10;
inline constexpr std::int64_t CUSTOM_ELEMENT_IMAGE_MAX_BYTES = 5 * MiB;
// The base64 data URL of the largest image, plus room for its header.
inline constexpr std::int64_t CUSTOM_ELEMENT_IMAGE_MAX_DATA_URL_LENGTH =
    (CUSTOM_ELEMENT_IMAGE_MAX_BYTES * 4 + 2) / 3 + 128;
inline constexpr std::array<std::string_view, 4> CUSTOM_ELEMENT_IMAGE_ALLOWED_MIME_TYPES = {
    "image/png", "image/jpeg", "image/webp", "image/gif"};

// Colours given to datasets in import order (index modulo 10).
inline constexpr std::array<std::string_view, 10> DATASET_COLORS = {
    "#3a86ff", "#f97316", "#34d399", "#a78bfa", "#fbbf24", "#22d3ee", "#fb7185", "#84cc16", "#60a5fa", "#f472b6"};

// The palette token colours are drawn from.
inline constexpr std::array<std::string_view, 10> TOKEN_COLORS = {
    "#2f7dff", "#f97316", "#10b981", "#8b5cf6", "#f59e0b", "#22c1f1", "#ef4444", "#84cc16", "#60a5fa", "#f472b6"};

struct ChainOption {
    std::string_view value;
    std::string_view caption;
};

// The choices wherever the analyst picks a chain by hand, in the order shown.
inline constexpr std::array<ChainOption, 11> NODE_CHAIN_OPTIONS = {{
    {"bitcoin", "Bitcoin"},
    {"ethereum", "Ethereum"},
    {"xrp", "XRP Ledger"},
    {"tron", "Tron"},
    {"solana", "Solana"},
    {"bsc", "BSC"},
    {"polygon", "Polygon"},
    {"base", "Base"},
    {"optimism", "Optimism"},
    {"arbitrum", "Arbitrum"},
    {"", "Unknown"},
}};

// An annotation's stroke width: 2 when `value` does not convert to a finite
// number, else clamped into 1-10 (fractions kept).
double normalizeElementStrokeWidth(double value);
double normalizeElementStrokeWidth(const boost::json::value& value);

}  // namespace zarev::wb
