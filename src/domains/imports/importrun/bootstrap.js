// Runs after the spreadsheet library and before the import program: defines
// the global xlsx over the run's files.
(function (g) {
  var opened = {};
  var own = Object.prototype.hasOwnProperty;
  function workbook(name) {
    if (!own.call(opened, name)) {
      opened[name] = XLSX.read(files.bytes(name), { type: "array", cellDates: true, UTC: true });
    }
    return opened[name];
  }
  function sheetOf(book, sheet) {
    var name = sheet;
    if (sheet === undefined || sheet === null) name = book.SheetNames[0];
    else if (typeof sheet === "number") name = book.SheetNames[sheet];
    if (!own.call(book.Sheets, name)) throw new Error("no sheet named " + name);
    return book.Sheets[name];
  }
  g.xlsx = {
    sheets: function (name) {
      return workbook(name).SheetNames.slice();
    },
    rows: function (name, sheet) {
      return XLSX.utils.sheet_to_json(sheetOf(workbook(name), sheet), { header: 1, raw: true });
    },
  };
})(globalThis);
