// Validates OpenAPI documents against the official OpenAPI 3.0 schema and
// resolves every reference. usage: node validate.mjs FILE...
import SwaggerParser from '@apidevtools/swagger-parser';

let failed = false;
for (const file of process.argv.slice(2)) {
  try {
    await SwaggerParser.validate(file);
    console.log(`${file}: valid`);
  } catch (err) {
    failed = true;
    console.error(`${file}: ${err.message}`);
  }
}
process.exit(failed ? 1 : 0);
