// The dataset framework's own texts, byte for byte as the program shows them. Each is a
// format whose %s take UTF-8 texts in order (FormatText, values.h); numbers are written by
// FormatGeneral first.
#pragma once

namespace brelvane::data_messages {

// Raised with the dataset as source (the text gets the "Dbf1: " prefix).
inline constexpr char kFieldNotFound[] = "Champ '%s' non trouvé";
inline constexpr char kFieldTypeMismatch[] =
    "Type inadéquat pour le champ '%s', attendu : %s actuel : %s";
inline constexpr char kDataSetReadOnly[] =
    "Impossible de modifier un ensemble de données en lecture seule";
inline constexpr char kNotEditing[] =
    "L'ensemble de données n'est pas en mode édition ou insertion";
inline constexpr char kDataSetClosed[] =
    "Impossible d'effectuer cette opération sur un ensemble de données fermé";
inline constexpr char kDataSetOpen[] =
    "Impossible d'effectuer cette opération sur un ensemble de données ouvert";
inline constexpr char kDataSetEmpty[] =
    "Impossible d'effectuer cette opération sur un ensemble de données vide";
inline constexpr char kRecordNotFound[] = "Enregistrement non trouvé";
inline constexpr char kFieldReadOnly[] = "Le champ '%s' ne peut pas être modifié";
inline constexpr char kDuplicateFieldName[] = "Nom de champ '%s' en double";
inline constexpr char kDataSetMissing[] = "Le champ '%s' n'a pas d'ensemble de données";

// Value conversions: no prefix.
inline constexpr char kFieldRangeError[] =
    "%s n'est pas une valeur correcte pour le champ '%s'. Les valeurs doivent être comprises "
    "entre %s et %s";
inline constexpr char kInvalidIntegerValue[] =
    "'%s' n'est pas une valeur entière correcte pour le champ '%s'";
inline constexpr char kInvalidFloatValue[] =
    "'%s' n'est pas une valeur flottante correcte pour le champ '%s'";
inline constexpr char kInvalidBoolValue[] =
    "'%s' n'est pas une valeur booléenne correcte pour le champ '%s'";
inline constexpr char kFieldAccessError[] =
    "Impossible d'accéder au champ '%s' en tant que type %s";
// The system's conversion errors (ConvertError).
inline constexpr char kInvalidDate[] = "'%s' n'est pas une date correcte";
inline constexpr char kInvalidDateTime[] = "'%s' n'est pas une date et heure correcte";
inline constexpr char kInvalidInteger[] = "'%s' n'est pas une valeur entière correcte";
inline constexpr char kInvalidFloat[] = "'%s' n'est pas une valeur en virgule flottante correcte";

}  // namespace brelvane::data_messages
