/*
 * CreateTestDatabase builds a new file through the program's own schema and upgrade code, then
 * inserts sample rows in one transaction. CountRows and ExecuteOn each open a connection of their
 * own for a single call.
 */
#include "tests/support/TestDatabases.h"

#include <QDateTime>
#include <QFileInfo>

#include <stdexcept>

void CreateTestDatabase(const QString& file, const QString& password, const QString& version)
{
    // A file already present is an error rather than something to reuse or overwrite.
    if (QFileInfo::exists(file))
        throw std::runtime_error("test database exists already");
    TSqlConnection connection;
    connection.Open(file, password, somCreate);
    TDM::DBCreateBaseSchema(connection, QDateTime::currentDateTime().addSecs(-3600));
    QString current = TDM::DBFirstVersion;
    // Steps run in order until the requested version is reached: asking for DBFirstVersion applies
    // none, and a version no step reaches runs every step and then throws below.
    for (const TDBUpgradeStep& step : TDM::DBUpgradeSteps()) {
        if (current == version)
            break;
        TDM::DBApplyUpgradeStep(connection, step);
        current = step.ToVersion;
    }
    if (current != version)
        throw std::runtime_error("unknown test database version");

    // All sample rows go in one transaction, committed only at the end; a statement that throws
    // leaves the commit unreached.
    TSqlTransaction transaction(connection);
    // Three taxpayers, each with one Osoba row, one PlatnikNew row and two documents with one
    // attachment each: 3, 3, 6 and 6 rows.
    for (int i = 1; i <= 3; ++i) {
        TSqlStatement osoba(connection, QStringLiteral("INSERT INTO Osoba (OsobaSymbolNazwa, OsobaNIP, OsobaNIPTrim, "
                                                       "OsobaPelnaNazwa) VALUES (?1, ?2, ?3, ?4)"));
        osoba.Bind(1, QStringLiteral("OSNIEFIZ"));
        osoba.Bind(2, QStringLiteral("525-000-00-0%1").arg(i));
        osoba.Bind(3, QStringLiteral("52500000%1").arg(i));
        osoba.Bind(4, QStringLiteral("Firma %1 Sp. z o.o.").arg(i));
        osoba.Execute();
        const qint64 idOsoba = connection.LastInsertId();
        TSqlStatement platnik(
            connection, QStringLiteral("INSERT INTO PlatnikNew (PlatNazwImieNazwa, PlatidOsoba) VALUES (?1, ?2)"));
        platnik.Bind(1, QStringLiteral("Firma %1").arg(i));
        platnik.Bind(2, idOsoba);
        platnik.Execute();
        const qint64 idPlat = connection.LastInsertId();
        for (int d = 1; d <= 2; ++d) {
            TSqlStatement dok(connection,
                              QStringLiteral("INSERT INTO DokumentNew (DokIdPlat, DokIdOsoba1, "
                                             "DokKodFormularza, DokOkres, DokCelZlozenia, DokKolejnaWersja) "
                                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
            dok.Bind(1, idPlat);
            dok.Bind(2, idOsoba);
            dok.Bind(3, QStringLiteral("JPK_VAT"));
            dok.Bind(4, QStringLiteral("2025-0%1").arg(d));
            dok.Bind(5, QStringLiteral("1"));
            dok.Bind(6, 1);
            dok.Execute();
            TSqlStatement zal(connection, QStringLiteral("INSERT INTO DokumentZalacznik (ZalIdDok, ZalSymbolNazwa, "
                                                         "ZalPlikRozszerzenie, ZalPlik) VALUES (?1, ?2, ?3, ?4)"));
            // LastInsertId is read before zal executes, so it is still the id of the document just
            // inserted.
            zal.Bind(1, connection.LastInsertId());
            zal.Bind(2, QStringLiteral("XMLOryginal"));
            zal.Bind(3, QStringLiteral("xml"));
            // Big enough that a copy of the file takes several chunks.
            zal.Bind(4, QByteArray(400 * 1024, char('a' + d + i)));
            zal.Execute();
        }
    }
    transaction.Commit();
}

qint64 CountRows(const QString& file, const QString& password, const QString& table)
{
    TSqlConnection connection;
    connection.Open(file, password);
    // The table name is put into the text, since SQL cannot bind a table name as a value.
    TSqlStatement count(connection, QStringLiteral("SELECT count(*) FROM %1").arg(table));
    // -1 when the count query yields no row.
    if (!count.Next())
        return -1;
    return count.Int(0);
}

void ExecuteOn(const QString& file, const QString& password, const QString& sql)
{
    TSqlConnection connection;
    connection.Open(file, password);
    connection.Execute(sql);
}
