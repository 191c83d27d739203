// SQL text of the statements. Identifiers are quoted; values are never written into the text,
// only `?` placeholders with the values kept beside them.
#include <utility>

#include "platform/sqlquery/sqlquery.h"

namespace irvos::sqlquery {
namespace {

const char* type_name(ColumnType type) {
    switch (type) {
        case ColumnType::text:
            return "TEXT";
        case ColumnType::integer:
            return "INTEGER";
        case ColumnType::real:
            return "REAL";
        case ColumnType::blob:
            return "BLOB";
    }
    return "BLOB";
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) {
            text += separator;
        }
        text += part;
    }
    return text;
}

void append_where(Fragment& statement, const std::optional<Condition>& condition) {
    if (condition) {
        statement.sql += " WHERE " + condition->fragment.sql;
        statement.values.insert(statement.values.end(), condition->fragment.values.begin(),
                                condition->fragment.values.end());
    }
}

}  // namespace

std::string quote(std::string_view identifier) {
    std::string quoted = "\"";
    for (const char c : identifier) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

Condition operator&&(Condition left, Condition right) {
    Fragment joined{"(" + left.fragment.sql + " AND " + right.fragment.sql + ")", std::move(left.fragment.values)};
    joined.values.insert(joined.values.end(), std::make_move_iterator(right.fragment.values.begin()),
                         std::make_move_iterator(right.fragment.values.end()));
    return Condition{std::move(joined)};
}

CreateTable& CreateTable::add(const std::string& column, ColumnType type, bool key) {
    columns_.push_back(column + " " + type_name(type) + (key ? " PRIMARY KEY" : "") + " NOT NULL");
    return *this;
}

std::string CreateTable::sql() const {
    std::vector<std::string> parts = columns_;
    if (!key_.empty()) {
        parts.push_back("PRIMARY KEY (" + joined(key_, ", ") + ")");
    }
    return "CREATE TABLE IF NOT EXISTS " + table_ + " (" + joined(parts, ", ") + ")";
}

Fragment Select::build() const {
    Fragment statement{"SELECT " + (columns_.empty() ? std::string("*") : joined(columns_, ", ")) + " FROM " + table_,
                       {}};
    append_where(statement, condition_);
    if (limit_) {
        statement.sql += " LIMIT ?";
        statement.values.emplace_back(*limit_);
    }
    return statement;
}

Fragment Update::build() const {
    std::vector<std::string> sets;
    Fragment statement;
    for (const Assignment& assignment : assignments_) {
        sets.push_back(assignment.column + " = ?");
        statement.values.push_back(assignment.value);
    }
    statement.sql = "UPDATE " + table_ + " SET " + joined(sets, ", ");
    append_where(statement, condition_);
    return statement;
}

Fragment Delete::build() const {
    Fragment statement{"DELETE FROM " + table_, {}};
    append_where(statement, condition_);
    return statement;
}

}  // namespace irvos::sqlquery
